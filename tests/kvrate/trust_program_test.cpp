// The built kvrate refuses a rating it cannot trust: a stand-in test program that writes a
// record without the work (built in the test tree), whose rate claims a longer timed loop than
// the system saw it run, is refused with its line and status 9, and nothing is rated or
// recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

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

}  // namespace
