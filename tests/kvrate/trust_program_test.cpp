// The built kvrate refuses a rating it cannot trust, each with its line and nothing rated or
// recorded: a stand-in test program that writes a record without the work (built in the test
// tree), whose rate claims a longer timed loop than the system saw it run (status 9); a
// kv34.exe that is a copy of kv1.exe, refused before any pass (status 3); a program put in
// place of another during a run (status 9).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/kvrate/kvrate_process.h"

namespace {

using kvrate_test::Ended;
using kvrate_test::Has;
using kvrate_test::RunKvrate;
using kvrate_test::Sandbox;

TEST(KvrateTrust, ARecordWrittenWithoutTheWorkIsRefusedAndNothingRated) {
  Sandbox box;
  const std::string db = box.files.File("history.db");
  const Ended e = RunKvrate(
      box, {{"--only", "16", "--strict", "--programs", KV_RECORD_ONLY_DIR, "--db", db, "--json"}});
  EXPECT_EQ(e.status, 9) << e.err;
  EXPECT_EQ(e.out, "") << "no record of a rating";
  EXPECT_EQ(e.err.rfind("kvrate: kv1.exe left a rate its run cannot have measured: its loops at "
                        "that rate take ",
                        0),
            0u)
      << e.err;
  EXPECT_TRUE(Has(e.err, "; no rating is taken from it in the VELO*16 ")) << e.err;
  EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
  EXPECT_FALSE(std::filesystem::exists(db)) << "nothing recorded";
  EXPECT_EQ(Sandbox::EntriesOf(box.tmp.path()), std::vector<std::string>{});
}

// The programs of the build, copied into the files folder under the names given.
void CopyPrograms(const Sandbox& box, const std::vector<std::pair<std::string, std::string>>& as) {
  for (const auto& [from, to] : as)
    std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/" + from, box.files.File(to));
}

// The class and machine bytes of an ELF file's header.
std::string KindBytes(const std::string& path) {
  const std::string head = kv::probe::ReadFile(path).value_or("").substr(0, 20);
  return head.size() < 20 ? head : head.substr(4, 1) + head.substr(18, 2);
}

TEST(KvrateTrust, AKv34ThatIsKv1IsRefusedBeforeAnyPass) {
  const std::string bin = KV_BIN_DIR;
  if (KindBytes(bin + "/kv1.exe") == KindBytes(bin + "/kv34.exe"))
    GTEST_SKIP() << "kv1.exe and kv34.exe are programs of one kind on this machine";
  Sandbox box;
  CopyPrograms(box, {{"kv1.exe", "kv1.exe"}, {"kv1.exe", "kv34.exe"}});
  const std::string db = box.files.File("history.db");
  const Ended e =
      RunKvrate(box, {{"--programs", box.files.path(), "--db", db, "--seconds", "0.1"}});
  EXPECT_EQ(e.status, 3) << e.err;
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err.rfind("kvrate: the test program kv34.exe in " + box.files.path() + " is a ", 0),
            0u)
      << e.err;
  EXPECT_TRUE(Has(e.err,
                  " of this machine's 32-bit mode: it is not the program of VELO*32; "
                  "install it again\n"))
      << e.err;
  EXPECT_FALSE(std::filesystem::exists(db));
  // And the other way round: the 32-bit program as kv1.exe.
  std::filesystem::remove(box.files.File("kv1.exe"));
  std::filesystem::remove(box.files.File("kv34.exe"));
  CopyPrograms(box, {{"kv34.exe", "kv1.exe"}, {"kv34.exe", "kv34.exe"}});
  const Ended swapped =
      RunKvrate(box, {{"--programs", box.files.path(), "--no-history", "--only", "16"}});
  EXPECT_EQ(swapped.status, 3) << swapped.err;
  EXPECT_TRUE(Has(swapped.err, "kv1.exe in " + box.files.path() + " is a ")) << swapped.err;
  EXPECT_TRUE(Has(swapped.err, "as kvrate is: it is not the program of VELO*16")) << swapped.err;
}

// A kv1.exe that, at its second pass, renames another file over its own name, as a package
// upgrade during a timer's run would: the next pass is not run, the run ends with its line.
TEST(KvrateTrust, AProgramReplacedDuringTheRunEndsItWithNothingRated) {
  Sandbox box;
  const std::string db = box.files.File("history.db");
  const std::string script =
      "#!/bin/sh\n"
      "n=$(cat \"${0%/*}/passes\" 2>/dev/null || echo 0)\n"
      "echo $((n + 1)) > \"${0%/*}/passes\"\n"
      "if [ \"$n\" = 1 ]; then cp \"$0\" \"${0%/*}/new\"; "
      "mv \"${0%/*}/new\" \"$0\"; fi\n" +
      kvrate_test::TakesItsTime("17570000.000000") + "printf 17570000.000000 > 'KV&&VVVQ.$$$'\n";
  kvrate_test::WriteProgram(box.files.File("kv1.exe"), script);
  const Ended e = RunKvrate(box, {{"--only", "16", "--repeat", "4", "--seconds", "0.1",
                                   "--programs", box.files.path(), "--db", db}});
  EXPECT_EQ(e.status, 9) << e.err;
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err,
            "kvrate: kv1.exe was replaced during the run: another file is at its name now (" +
                box.files.File("kv1.exe") +
                "); the run ends, and nothing of it is rated in the VELO*16 test pass\n");
  EXPECT_EQ(kv::probe::ReadFile(box.files.File("passes")), "2\n") << "the third pass never ran";
  EXPECT_FALSE(std::filesystem::exists(db));
}

}  // namespace
