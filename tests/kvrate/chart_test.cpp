// The chart of ratings: one mark per rating on a scale from the smallest to the largest,
// against the median and the interval, stacked where marks share a column.
#include "kvrate/reports/chart.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/kvrate/sample_run.h"

namespace {

using namespace kvrate_test;

TestRecord Concluded(const std::vector<float>& mips) {
  TestRecord t = Ratings(TestId::kVelo16, "kv1.exe", mips);
  Conclude(t, std::nullopt);
  return t;
}

TEST(Chart, MarksEachRatingAgainstTheMedianAndTheInterval) {
  // Six ratings from 14987.2 to 15102.5 on 76 columns: column = round((r - 14987.2) /
  // 115.3 x 75); the median 15021.65 falls on column 22, the interval is the whole scale
  // (ranks 1 and 6), and 15102.5 is an outlier (80.85 from the median, 3 MADs are 75.15).
  const std::vector<std::string> lines = Lines(RatingChart(SampleRun().velo32));
  const std::vector<std::string> expected = {
      "VELO*32 in MIPS: o rating, x outlier, | median, [ ] 95% interval of the median",
      "  o       o      o              o          o                                 x",
      "  [---------------------|----------------------------------------------------]",
      "  14987.2            15021.6                                           15102.5",
  };
  EXPECT_EQ(lines, expected);
}

TEST(Chart, StacksMarksThatShareAColumnUpToItsHeight) {
  // Twelve ratings of 100 and one each of 99 and 101: the MAD is 0, so none is an outlier;
  // the column of 100 holds twelve marks, shown as seven and a '+' on top.
  std::vector<float> mips(12, 100.0f);
  mips.push_back(99.0f);
  mips.push_back(101.0f);
  const std::vector<std::string> lines = Lines(RatingChart(Concluded(mips)));
  ASSERT_EQ(lines.size(), 1u + kv::rate::kChartHeight + 2u);
  const size_t middle = 2 + 38;  // 100 is halfway: round(0.5 x 75) = 38
  EXPECT_EQ(lines[1][middle], '+');
  for (int row = 2; row <= kv::rate::kChartHeight; ++row) EXPECT_EQ(lines[row][middle], 'o') << row;
  EXPECT_EQ(lines[kv::rate::kChartHeight],
            "  o                                     o                                    o");
  // The interval (ranks 3 and 12, both 100) lies under the median's mark.
  EXPECT_EQ(lines[kv::rate::kChartHeight + 1],
            "  --------------------------------------|-------------------------------------");
}

TEST(Chart, OneRatingStandsInTheMiddleWithoutAnInterval) {
  const std::vector<std::string> lines = Lines(RatingChart(Concluded({16822.4f})));
  const std::vector<std::string> expected = {
      "VELO*16 in MIPS: o rating, x outlier, | median, too few ratings for an interval",
      "                                        o",
      "  --------------------------------------|-------------------------------------",
      "                                     16822.4",  // centred under column 40
  };
  EXPECT_EQ(lines, expected);
}

TEST(Chart, FitsEightyColumnsAndIsEmptyWithoutRatings) {
  for (const TestRecord& t : {SampleRun().velo16, SampleRun().velo32,
                              Concluded({1.0f, 1000000.0f, 2.0f, 999999.0f, 5.0f, 7.0f})}) {
    for (const std::string& line : Lines(RatingChart(t))) EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_EQ(RatingChart(Blank(TestId::kVelo32)), "");
}

TEST(Chart, IsShownOnlyUnderATextReportOnATerminal) {
  EXPECT_TRUE(kv::rate::ShowsChart(true, true));
  EXPECT_FALSE(kv::rate::ShowsChart(false, true));
  EXPECT_FALSE(kv::rate::ShowsChart(true, false));
}

}  // namespace
