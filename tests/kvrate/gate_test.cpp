// The gate between runs on fixed records: the quantiles it stands on, the bound of one
// baseline run with its assumed spread and of several with their own, the least spread the
// ratings within the runs allow, the decision of --fail-below and its words.
#include "kvrate/statistics/gate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/kvrate/sample_run.h"

namespace {

using namespace kvrate_test;

// A run whose VELO*16 ratings are these; VELO*32 as the sample's.
RunRecord WithVelo16(const std::vector<float>& mips) {
  RunRecord run = SampleRun();
  run.velo16 = Ratings(TestId::kVelo16, "kv1.exe", mips);
  Conclude(run.velo16, std::nullopt);
  return run;
}

TEST(Gate, QuantilesAreThoseOfTheTables) {
  // Student's t at 0.95 for 1, 2, 4, 9 and 30 degrees of freedom, and the normal's.
  const std::pair<int, double> table[] = {
      {1, 6.313752}, {2, 2.919986}, {4, 2.131847}, {9, 1.833113}, {30, 1.697261}};
  for (const auto& [df, t] : table) EXPECT_NEAR(StudentQuantile(0.95, df), t, 1e-6) << df;
  EXPECT_NEAR(StudentQuantile(0.05, 4), -2.131847, 1e-6);
  EXPECT_NEAR(StudentQuantile(0.975, 9), 2.262157, 1e-6);
  EXPECT_NEAR(NormalQuantile(0.95), 1.644854, 1e-6);
  EXPECT_NEAR(NormalQuantile(0.5), 0.0, 1e-12);
}

TEST(Gate, OneBaselineRunIsJudgedByTheAssumedSpreadOfTwoRuns) {
  // Equal ratings: no spread within; the bound is 10000 exp(-1.6449 x S x sqrt 2).
  const RunRecord base = WithVelo16({10000, 10000, 10000});
  const RunRecord run = WithVelo16({9000, 9000, 9000});
  const std::optional<BetweenRuns> b = JudgeBetweenRuns(TestId::kVelo16, run, {&base}, {});
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->assumed);
  EXPECT_EQ(b->degrees, 0);
  EXPECT_DOUBLE_EQ(b->spread, kDefaultRunSpreadPercent / 100.0);
  EXPECT_NEAR(b->ratio, 0.9, 1e-12);
  EXPECT_NEAR(b->lowerBound, 5590.348, 1e-3);
  EXPECT_FALSE(IsBelow(*b, 5)) << "10% slower, but within the default spread";

  const std::optional<BetweenRuns> given = JudgeBetweenRuns(TestId::kVelo16, run, {&base}, 5.0);
  EXPECT_NEAR(given->lowerBound, 8902.004, 1e-3);
  EXPECT_FALSE(IsBelow(*given, 5)) << "9000 is above the bound 8902";
  const RunRecord slower = WithVelo16({8800, 8800, 8800});
  EXPECT_TRUE(IsBelow(*JudgeBetweenRuns(TestId::kVelo16, slower, {&base}, 5.0), 5));
  EXPECT_FALSE(IsBelow(*JudgeBetweenRuns(TestId::kVelo16, slower, {&base}, 5.0), 15))
      << "below the bound, but not more than 15% slower";
}

TEST(Gate, SeveralBaselineRunsGiveTheirOwnSpreadAndStudentsT) {
  // Run medians 100, 102, 98, 101, 99: geometric mean 99.990, SD of the logs 0.015813, t of 4
  // degrees 2.131847: the bound 99.990 exp(-2.131847 x 0.015813 x sqrt(1 + 1/5)) = 96.365.
  std::vector<RunRecord> runs;
  for (float m : {100.0f, 102.0f, 98.0f, 101.0f, 99.0f}) runs.push_back(WithVelo16({m, m, m}));
  std::vector<const RunRecord*> baseline;
  for (const RunRecord& r : runs) baseline.push_back(&r);
  const std::optional<BetweenRuns> b =
      JudgeBetweenRuns(TestId::kVelo16, WithVelo16({94, 94, 94}), baseline, {});
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->assumed);
  EXPECT_EQ(b->degrees, 4);
  EXPECT_NEAR(b->center, 99.98999880, 1e-6);
  EXPECT_NEAR(*b->observedSpread, 0.015813457, 1e-9);
  EXPECT_DOUBLE_EQ(b->spread, *b->observedSpread);
  EXPECT_NEAR(b->lowerBound, 96.364769, 1e-5);
  EXPECT_TRUE(IsBelow(*b, 5));
  EXPECT_FALSE(
      IsBelow(*JudgeBetweenRuns(TestId::kVelo16, WithVelo16({97, 97, 97}), baseline, {}), 2))
      << "3% slower, above the bound";
  // --run-spread is the least spread taken with several runs too.
  EXPECT_DOUBLE_EQ(
      JudgeBetweenRuns(TestId::kVelo16, WithVelo16({94, 94, 94}), baseline, 4.0)->spread, 0.04);
}

// A run whose ratings are these, each pass's program with this share of a processor.
RunRecord WithShares(const std::vector<float>& mips, double share) {
  RunRecord run = WithVelo16(mips);
  for (Rating& r : run.velo16.ratings) {
    pc::ChildUsage u;
    u.wallSeconds = 2.0;
    u.userSeconds = 2.0 * share;
    r.copies[0].usage = u;
  }
  return run;
}

TEST(Gate, ARunWhoseProgramsHadLessOfAProcessorIsNotBelowInProcessorTime) {
  const RunRecord base = WithShares({10000, 10000, 10000}, 1.0);
  // Half the rate on half a processor: slower by its ratings, as fast in processor time.
  const RunRecord crowded = WithShares({5000, 5000, 5000}, 0.5);
  const std::optional<BetweenRuns> c = JudgeBetweenRuns(TestId::kVelo16, crowded, {&base}, 5.0);
  ASSERT_TRUE(c);
  EXPECT_TRUE(IsBelow(static_cast<const Bound&>(*c), 5));
  ASSERT_TRUE(c->processorTime);
  EXPECT_NEAR(c->processorTime->ratio, 1.0, 1e-12);
  EXPECT_FALSE(IsBelow(*c, 5));
  EXPECT_NE(GateVerdictText(Judgement{{*c}, {}}, 5, "A", "B")
                .find("but not in processor time: its programs had less of a processor"),
            std::string::npos)
      << GateVerdictText(Judgement{{*c}, {}}, 5, "A", "B");
  // Half the rate on a whole processor: a slower program, below in both.
  const RunRecord slower = WithShares({5000, 5000, 5000}, 1.0);
  EXPECT_TRUE(IsBelow(*JudgeBetweenRuns(TestId::kVelo16, slower, {&base}, 5.0), 5));
  // Without the usage of every pass, the ratings alone decide.
  const RunRecord unknown = WithVelo16({5000, 5000, 5000});
  const std::optional<BetweenRuns> u = JudgeBetweenRuns(TestId::kVelo16, unknown, {&base}, 5.0);
  EXPECT_FALSE(u->processorTime);
  EXPECT_TRUE(IsBelow(*u, 5));
  EXPECT_DOUBLE_EQ(*ProcessorTimeMips(crowded.velo16.ratings[0]), 10000.0);
  EXPECT_FALSE(ProcessorTimeMips(unknown.velo16.ratings[0]));
}

TEST(Gate, TheSpreadIsNeverBelowWhatTheRatingsWithinTheRunsGive) {
  // Two runs with the same median 100 and ratings spread by a CV of 10%: their medians agree
  // by chance. A median of 3 such ratings spreads by sqrt(pi/2) 0.1 / sqrt 3 = 7.24%.
  const RunRecord one = WithVelo16({90, 100, 110}), two = WithVelo16({90, 100, 110});
  const std::optional<BetweenRuns> b =
      JudgeBetweenRuns(TestId::kVelo16, WithVelo16({96, 96, 96}), {&one, &two}, {});
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(*b->observedSpread, 0.0);
  EXPECT_NEAR(b->withinFloor, std::sqrt(std::acos(-1.0) / 2) * 0.1 / std::sqrt(3.0), 1e-12);
  EXPECT_DOUBLE_EQ(b->spread, b->withinFloor);
}

TEST(Gate, TestsEitherSideLacksAreNamedAndBaselineRunsWithoutTheTestLeftOut) {
  RunRecord a = SampleRun();
  a.velo32 = Blank(TestId::kVelo32);
  a.velo32.missing = Missing{Absence::kNotAsked, ""};
  RunRecord lacking = SampleRun();
  lacking.velo16 = Blank(TestId::kVelo16);
  lacking.velo16.missing = Missing{Absence::kNotAsked, ""};
  const RunRecord full = SampleRun();
  const Judgement j = Judge(a, {&lacking, &full}, {});
  ASSERT_EQ(j.tests.size(), 1u);
  EXPECT_EQ(j.tests[0].baselineMedians.size(), 1u);
  EXPECT_EQ(
      j.uncompared,
      (std::vector<Uncompared>{{TestId::kVelo32, "not rated in A: not asked for (--only 16)"}}));
  const Judgement none = Judge(SampleRun(), {&lacking}, {});
  EXPECT_EQ(
      none.uncompared,
      (std::vector<Uncompared>{{TestId::kVelo16, "not rated in B: not asked for (--only 32)"}}));
}

TEST(Gate, VerdictNamesEachTestAndTheOutcome) {
  BetweenRuns slow;
  slow.test = TestId::kVelo16;
  slow.ratio = 0.8;
  slow.runMedian = 80;
  slow.center = 100;
  slow.lowerBound = 90;
  BetweenRuns within = slow;
  within.test = TestId::kVelo32;
  within.ratio = 0.93;
  within.runMedian = 93;
  within.lowerBound = 70;
  Judgement j{{slow, within}, {}};
  EXPECT_TRUE(IsBelow(j, 5));
  EXPECT_EQ(GateVerdictText(j, 5, "this run", "the baseline"),
            "VELO*16: this run is 20.00% slower than the baseline, more than 5%, and under\n"
            "what a run like the baseline's reaches with 95%: below the baseline\n"
            "VELO*32: this run is 7.00% slower than the baseline, more than 5%, but within\n"
            "the spread between runs\n"
            "Below the baseline (--fail-below 5).\n");
  j.tests[0].ratio = 0.98;
  j.tests[1].ratio = 1.5;
  EXPECT_EQ(GateVerdictText(j, 2.5, "A", "B"),
            "VELO*16: A is 2.00% slower than B, within 2.5%\n"
            "VELO*32: A is 50.00% faster than B\n"
            "Not below B (--fail-below 2.5).\n");
  EXPECT_EQ(GateVerdictText(Judgement{}, 5, "A", "B"),
            "No test was rated in both A and B: nothing to judge (--fail-below 5).\n");
}

}  // namespace
