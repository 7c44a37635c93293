// The ratings as CSV: the header, one row per rating (per copy's pass with copies), quoting.
#include "kvrate/reports/csv_record.h"

#include <gtest/gtest.h>

#include "tests/kvrate/sample_run.h"

namespace {

using namespace kvrate_test;

constexpr const char* kHeader =
    "schema,started,host,test,program,rating,copy,copies,processor,loops,"
    "dhrystones_per_second,seconds,copy_mips,rating_mips,outlier,warning,wall_seconds,"
    "user_seconds,system_seconds,processor_share,voluntary_switches,involuntary_switches,"
    "migrations,processor_at_start,processor_at_end,load_at_start,own_load_at_start,"
    "steal_percent,others_busy_processors,disturbed,disturbances";

TEST(CsvRecord, HeaderAndOneRowPerRating) {
  const std::vector<std::string> lines = Lines(CsvRecord(SampleRun()));
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], kHeader);
  // 16750 MIPS x 1757 = 29429750 Dhrystones per second, so 88000000 loops take 2.99017 s.
  // Nothing is known of what the system saw of these passes: those fields are empty.
  EXPECT_EQ(lines[3],
            "2,2024-05-01T12:00:00Z,bench7,VELO*16,kv1.exe,3,1,1,2,88000000,29429750,"
            "2.9901715101215607,16750,16750,0,,,,,,,,,,,,,,,0,");
  EXPECT_EQ(lines[5].substr(0, 44), "2,2024-05-01T12:00:00Z,bench7,VELO*16,kv1.ex");
  EXPECT_NE(lines[5].find(",18900,18900,1,"), std::string::npos) << "rating 5 is the outlier";
  EXPECT_EQ(lines[7].substr(0, 48), "2,2024-05-01T12:00:00Z,bench7,VELO*32,kv34.exe,1");
}

TEST(CsvRecord, EachRowHasItsPassesUsageTheMachineAndWhyItWasDisturbed) {
  const std::vector<std::string> lines = Lines(CsvRecord(SampleRunWithUsage()));
  ASSERT_EQ(lines.size(), 13u);
  // Rating 3 of VELO*16 had half a processor: 1.504 s of 3 s.
  EXPECT_EQ(lines[3],
            "2,2024-05-01T12:00:00Z,bench7,VELO*16,kv1.exe,3,1,1,2,88000000,29429750,"
            "2.9901715101215607,16750,16750,0,,3,1.5,0.004,0.5013333333333333,2,12,0,2,2,1.25,1,"
            "0.5,0.25,1,copy 1 had 50.1% of a processor");
  EXPECT_NE(lines[4].find(",3,2.98,0.004,0.9946666666666667,2,13,0,2,2,1.25,1,0.5,0.25,0,"),
            std::string::npos)
      << lines[4];
}

TEST(CsvRecord, CopiesRepeatTheirRatingAndAWarningIsQuoted) {
  RunRecord run = SampleRun();
  CopyPass first = Pass("kv1.exe", 8400.5f, 44000000, 1, 0);
  first.warning = "short, \"rough\" pass";
  run.velo16.ratings = {RatingOf({first, Pass("kv1.exe", 8350.25f, 44000000, 2, 1)})};
  Conclude(run.velo16, std::nullopt);
  run.velo32 = Blank(TestId::kVelo32);
  run.velo32.missing = Missing{Absence::kCannotStart, "exec format error"};
  const std::vector<std::string> lines = Lines(CsvRecord(run));
  ASSERT_EQ(lines.size(), 3u) << "a missing test has no rows";
  // 8400.5 x 1757 = 14759678.5 per second, 44000000 loops in 2.98109 s; the rating
  // 8400.5 + 8350.25 = 16750.75 stands on both rows.
  EXPECT_EQ(lines[1],
            "2,2024-05-01T12:00:00Z,bench7,VELO*16,kv1.exe,1,1,2,0,44000000,14759678.5,"
            "2.981094744035244,8400.5,16750.75,0,\"short, \"\"rough\"\" pass\",,,,,,,,,,,,,,0,");
  EXPECT_EQ(lines[2].substr(0, 50), "2,2024-05-01T12:00:00Z,bench7,VELO*16,kv1.exe,1,2,");
  EXPECT_NE(lines[2].find(",8350.25,16750.75,0,"), std::string::npos) << lines[2];
}

TEST(CsvRecord, FieldsAreQuotedOnlyWhenTheyMustBe) {
  EXPECT_EQ(kv::rate::CsvField("plain text"), "plain text");
  EXPECT_EQ(kv::rate::CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(kv::rate::CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(kv::rate::CsvField("two\nlines"), "\"two\nlines\"");
}

}  // namespace
