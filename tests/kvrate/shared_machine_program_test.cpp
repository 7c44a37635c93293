// The built kvrate on a machine that other runs share: four runs of --pin auto started
// together bind four processors, none shared while another is free, and say what they saw of
// the other runs; runs in two PID namespaces that share one temporary folder both rate, each
// leaving the other's live working folder alone.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <memory>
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
    if (std::filesystem::path(entry).filename().string().rfind("kvrate-run.", 0) == 0) return true;
  return false;
}

TEST(KvrateSharedMachine, FourRunsOfPinAutoAtOnceBindFourProcessors) {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
  if (CPU_COUNT(&usable) < 4) GTEST_SKIP() << "fewer than 4 processors to bind";
  Sandbox box;
  std::vector<std::unique_ptr<kvrate_test::KvrateProcess>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::make_unique<kvrate_test::KvrateProcess>(
        box,
        Launch({"--pin", "auto", "--only", "16", "--seconds", "1", "--json", "--no-history"})));
  std::vector<int> bound;
  std::vector<int> shared;
  for (auto& run : runs) {
    const Ended e = run->Wait();
    ASSERT_EQ(e.status, 0) << e.err;
    const nlohmann::json record = kvrate_test::ParsedJson(e.out);
    const nlohmann::json& beside = record["beside"];
    ASSERT_TRUE(beside.is_object()) << "the machine has a folder every user's runs share";
    EXPECT_TRUE(beside["other_runs_at_start"].is_number_integer());
    for (const auto& p : beside["shared_processors"]) shared.push_back(p.get<int>());
    const nlohmann::json& rating = record["tests"]["velo16"]["ratings"][0];
    EXPECT_TRUE(rating["conditions"]["other_runs"].is_number_integer()) << rating.dump();
    bound.push_back(rating["copies"][0]["processor"].get<int>());
  }
  // The same processor twice only where the runs said none was free (other engineers' runs
  // may hold every processor of a busy machine).
  std::vector<int> sorted = bound;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i] != sorted[i - 1]) continue;
    EXPECT_NE(std::find(shared.begin(), shared.end(), sorted[i]), shared.end())
        << "processor " << sorted[i] << " bound twice while not said to be shared";
  }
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
