// The built kvrate on a machine that other runs share: runs in two PID namespaces that share
// one temporary folder both rate, each leaving the other's live working folder alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/kvrate/kvrate_process.h"

namespace {

using kvrate_test::Ended;
using kvrate_test::Launch;
using kvrate_test::Sandbox;

// Whether the temporary folder holds a working folder of kvrate.
bool HasWorkingFolder(const Sandbox& box) {
  for (const std::string& entry : Sandbox::EntriesOf(box.tmp.path()))
    if (std::filesystem::path(entry).filename().string().rfind("kvrate.", 0) == 0) return true;
  return false;
}

TEST(KvrateSharedMachine, RunsInTwoPidNamespacesSharingATemporaryFolderBothRate) {
  const std::optional<std::string> unshare = kv::probe::FindOnPath("unshare");
  if (!unshare) GTEST_SKIP() << "no unshare on this machine";
  {
    kv::probe::ScratchDir dir;
    const kv::probe::RunResult probe =
        kv::probe::Run({*unshare, "--pid", "--fork", "--mount-proc", "true"}, dir.path(), 60);
    if (probe.status != 0)
      GTEST_SKIP() << "this user cannot make a PID namespace here: " << probe.err;
  }
  const std::vector<std::string> args = {"--only", "16",           "--seconds",
                                         "2",      "--no-history", "--quiet"};
  Launch outside(args);
  Launch inside({"--pid", "--fork", "--mount-proc", kvrate_test::KvratePath()});
  inside.program = *unshare;
  inside.args.insert(inside.args.end(), args.begin(), args.end());
  // Either may begin first: the one that comes second sweeps the folder beside the first's.
  for (const bool insideFirst : {false, true}) {
    SCOPED_TRACE(insideFirst ? "the namespace's run first" : "the run outside first");
    Sandbox box;
    kvrate_test::KvrateProcess first(box, insideFirst ? inside : outside);
    ASSERT_TRUE(kvrate_test::WaitFor([&] { return HasWorkingFolder(box); }));
    kvrate_test::KvrateProcess second(box, insideFirst ? outside : inside);
    const Ended a = first.Wait(), b = second.Wait();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out.rfind("VELO*16 ", 0), 0u) << a.out;
    EXPECT_EQ(b.out.rfind("VELO*16 ", 0), 0u) << b.out;
    EXPECT_EQ(Sandbox::EntriesOf(box.tmp.path()), std::vector<std::string>{});
  }
}

}  // namespace
