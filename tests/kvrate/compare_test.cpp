// The comparison of two runs by the ratings within them: the ratio of the medians with its
// interval and the rank test wired to the ratings of each test, the tests that cannot be
// compared, and the text.
#include "kvrate/statistics/compare.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/kvrate/sample_run.h"

namespace {

using namespace kvrate_test;

RunRecord WithVelo16(const std::vector<float>& mips) {
  RunRecord run = SampleRun();
  run.velo16 = Ratings(TestId::kVelo16, "kv1.exe", mips, 2);
  Conclude(run.velo16, std::nullopt);
  return run;
}

TEST(Compare, RatioIntervalAndRankTestComeFromTheRatingsOfBoth) {
  // A = 2000 4000 8000 16000 against B = 1000 2000 4000 8000: medians 6000 and 3000, ratio 2.
  // log2 of a_i / b_j = i - j for i = 1..4, j = 0..3: -2 once, -1 twice, 0 three times, 1 four,
  // 2 three, 3 twice, 4 once; the 8th and 9th of 16 are 1: Hodges-Lehmann 2^1 = 2. 4 against
  // 4 gives k = 1: the smallest and largest ratio, 2000/8000 = 0.25 and 16000/1000 = 16.
  // U: 2000 beats 1000 and ties 2000 (1.5), 4000 (2.5), 8000 (3.5), 16000 (4): 11.5; the ties
  // take the normal approximation.
  const Comparison c =
      Compare(WithVelo16({2000, 4000, 8000, 16000}), WithVelo16({1000, 2000, 4000, 8000}));
  ASSERT_EQ(c.tests.size(), 2u);
  const TestComparison& t = c.tests[0];
  EXPECT_EQ(t.test, TestId::kVelo16);
  EXPECT_EQ(t.countA, 4);
  EXPECT_DOUBLE_EQ(t.medianA, 6000.0);
  EXPECT_DOUBLE_EQ(t.medianB, 3000.0);
  EXPECT_DOUBLE_EQ(t.ratio, 2.0);
  EXPECT_NEAR(t.ratioEstimate, 2.0, 1e-12);
  ASSERT_TRUE(t.interval.has_value());
  EXPECT_NEAR(t.interval->low, 0.25, 1e-12);
  EXPECT_NEAR(t.interval->high, 16.0, 1e-12);
  EXPECT_EQ(t.interval->lowRank, 1);
  EXPECT_EQ(t.interval->highRank, 16);
  EXPECT_NEAR(t.interval->confidence, 1 - 2.0 / 70, 1e-12);
  EXPECT_DOUBLE_EQ(t.rankTest.u, 11.5);
  EXPECT_EQ(t.rankTest.method, RankMethod::kNormal);
  // VELO*32 is the sample's in both: equal ratings, no difference.
  EXPECT_DOUBLE_EQ(c.tests[1].ratio, 1.0);
  EXPECT_DOUBLE_EQ(c.tests[1].rankTest.p, 1.0);
  EXPECT_TRUE(c.uncompared.empty());
}

TEST(Compare, TestsOneRunLacksAreNamedWithTheReason) {
  RunRecord b = SampleRun();
  b.velo32 = Blank(TestId::kVelo32);
  b.velo32.missing = Missing{Absence::kCannotStart, "exec format error"};
  RunRecord a = WithVelo16({16822.4f, 0.0f, 16750.0f});
  const Comparison c = Compare(a, b);
  EXPECT_TRUE(c.tests.empty());
  EXPECT_EQ(c.uncompared,
            (std::vector<Uncompared>{
                {TestId::kVelo16, "a rating in A is not above 0"},
                {TestId::kVelo32,
                 "not rated in B: the 32-bit program cannot start on this host: exec format "
                 "error"}}));
}

TEST(Compare, TextSaysWhichWayAndHowItWasTested) {
  // VELO*16 of A lies wholly below B's (U = 0 of 36, p = 2/924); VELO*32 is the same in both.
  const RunRecord a = WithVelo16({16500.0f, 16550.0f, 16610.0f, 16580.0f, 16520.0f, 16700.0f});
  RunRecord newer = a;
  newer.started = "2024-05-03T12:00:00Z";
  const std::string text = ComparisonText({"run 3", newer}, {"file base.json", SampleRun()},
                                          Compare(newer, SampleRun()));
  EXPECT_EQ(text, ReadFixture("compare_sample.txt"));
  for (const std::string& line : Lines(text)) EXPECT_LE(line.size(), 80u) << line;
}

TEST(Compare, TooFewRatingsForAnIntervalAreSaidSo) {
  // 3 against 3: no interval. The nine ratios sorted: 17100/16901.2 = 1.0118, 1.0165, 1.0171,
  // 1.0207, 17100/16750 = 1.0209, 1.0219, 1.0255, 1.0263, 1.0299; the 5th is the estimate.
  const Comparison c = Compare(WithVelo16({17100.0f, 17250.5f, 17190.0f}),
                               WithVelo16({16822.4f, 16901.2f, 16750.0f}));
  EXPECT_FALSE(c.tests[0].interval.has_value());
  const std::vector<std::string> lines =
      Lines(ComparisonText({"run 2", SampleRun()}, {"run 1", SampleRun()}, c));
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "  too few ratings for a 95% interval of A/B; Hodges-Lehmann 1.0209"),
            lines.end());
}

}  // namespace
