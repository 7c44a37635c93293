// The gate between runs on fixed records: the quantiles it stands on, the bound of one
// baseline run with its assumed spread and of several with their own, the least spread the
// ratings within the runs allow, the level that holds for both tests together, baseline runs
// counted once by what they are, runs under unlike conditions, what it cannot tell, the
// decision of --fail-below and its words.
#include "kvrate/statistics/gate.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  EXPECT_NE(GateVerdictText(Judgement{{*c}, {}, 0.95, {}}, 5, "A", "B")
                .find("but not in processor time: its programs had less of a processor"),
            std::string::npos)
      << GateVerdictText(Judgement{{*c}, {}, 0.95, {}}, 5, "A", "B");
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
  Judgement j{{slow, within}, {}, 0.95, {}};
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

// Every rating of both tests with these conditions beside it.
RunRecord WithConditions(RunRecord run, std::optional<double> othersBusy, double steal = 0.0,
                         double load = 1.0) {
  for (TestRecord* t : {&run.velo16, &run.velo32})
    for (Rating& r : t->ratings) {
      PassConditions c;
      c.othersBusy = othersBusy;
      c.stealPercent = steal;
      c.loadAtStart = load + 1.0;
      c.ownLoadAtStart = 1.0;
      r.conditions = c;
    }
  return run;
}

// Both tests' ratings scaled by factor, and the run started at another time.
RunRecord Scaled(const RunRecord& base, double factor, const std::string& started) {
  RunRecord run = base;
  run.started = started;
  for (TestRecord* t : {&run.velo16, &run.velo32}) {
    for (Rating& r : t->ratings) {
      r.copies[0].mips = static_cast<float>(r.copies[0].mips * factor);
      r.mips = r.copies[0].mips;
    }
    Conclude(*t, std::nullopt);
  }
  return run;
}

TEST(Gate, BothTestsTogetherHoldFivePercentEachAtNinetySevenAndAHalf) {
  std::vector<RunRecord> runs;
  int day = 1;
  for (double f : {1.0, 1.02, 0.98, 1.01, 0.99})
    runs.push_back(Scaled(SampleRun(), f, "2024-04-0" + std::to_string(day++) + "T12:00:00Z"));
  std::vector<const RunRecord*> baseline;
  for (const RunRecord& r : runs) baseline.push_back(&r);
  const Judgement both = Judge(Scaled(SampleRun(), 0.9, "2024-05-02T12:00:00Z"), baseline, {});
  EXPECT_NEAR(TestConfidence(2), 0.975, 1e-15);
  EXPECT_DOUBLE_EQ(both.confidence, TestConfidence(2));
  ASSERT_EQ(both.tests.size(), 2u);
  for (const BetweenRuns& b : both.tests) {
    EXPECT_DOUBLE_EQ(b.confidence, TestConfidence(2));
    EXPECT_NEAR(b.quantile, StudentQuantile(0.975, 4), 1e-12) << TestName(b.test);
  }
  // With one test to judge it has the whole 5%.
  RunRecord only16 = Scaled(SampleRun(), 0.9, "2024-05-02T12:00:00Z");
  only16.velo32 = Blank(TestId::kVelo32);
  only16.velo32.missing = Missing{Absence::kNotAsked, ""};
  const Judgement one = Judge(only16, baseline, {});
  ASSERT_EQ(one.tests.size(), 1u);
  EXPECT_NEAR(one.tests[0].quantile, StudentQuantile(0.95, 4), 1e-12);
  // A bound at 97.5% lies lower than one at 95%: a run between the two is below only when
  // one test alone is judged.
  EXPECT_LT(both.tests[0].lowerBound, one.tests[0].lowerBound);
  EXPECT_NE(GateVerdictText(both, 5, "A", "B").find("reaches with 97.5%"), std::string::npos)
      << GateVerdictText(both, 5, "A", "B");
}

TEST(Gate, ABaselineRunCountsOnceByHostStartAndRatingsAndNeverAsTheRunItself) {
  const RunRecord a = Scaled(SampleRun(), 0.9, "2024-05-02T12:00:00Z");
  const RunRecord b = SampleRun();
  const RunRecord copyOfB = b;  // the same run read from another file
  RunRecord otherHost = b;
  otherHost.host.hostName = "bench8";
  RunRecord otherRatings = Scaled(b, 1.01, b.started);
  const RunRecord copyOfA = a;
  EXPECT_TRUE(SameRun(b, copyOfB));
  EXPECT_FALSE(SameRun(b, otherHost));
  EXPECT_FALSE(SameRun(b, otherRatings));
  EXPECT_FALSE(SameRun(b, Scaled(b, 1.0, "2024-05-01T12:00:01Z")));

  const Judgement j = Judge(a, {&b, &copyOfA, &copyOfB, &otherRatings, &b}, {});
  EXPECT_EQ(j.repeats, (std::vector<std::pair<size_t, int>>{{1, -1}, {2, 0}, {4, 0}}));
  ASSERT_EQ(j.tests.size(), 2u);
  EXPECT_EQ(j.tests[0].baselineMedians.size(), 2u) << "b and otherRatings";
  EXPECT_EQ(j.tests[0].degrees, 1);

  // Three names of one file are one baseline run: its spread stays assumed.
  const Judgement thrice = Judge(a, {&b, &copyOfB, &b}, {});
  EXPECT_TRUE(thrice.tests[0].assumed);
  const Judgement itself = Judge(a, {&copyOfA}, {});
  EXPECT_TRUE(itself.tests.empty());
  EXPECT_EQ(itself.uncompared[0].why, "B holds no run but A itself");
}

TEST(Gate, OneBaselineRunCannotTellALargeDifferenceItsAssumedSpreadAllows) {
  const RunRecord base = SampleRun();
  // A third slower: beyond 5%, above the bound 0.559 of B that the assumed 25% gives.
  const RunRecord slower = Scaled(base, 0.67, "2024-05-02T12:00:00Z");
  const Judgement j = Judge(slower, {&base}, {});
  ASSERT_EQ(j.tests.size(), 2u);
  EXPECT_EQ(VerdictOf(j.tests[0], 5), Verdict::kCannotTellOneRun);
  EXPECT_EQ(OutcomeOf(j, 5), Outcome::kCannotTell);
  EXPECT_FALSE(IsBelow(j, 5));
  const std::string text = GateVerdictText(j, 5, "A", "B");
  EXPECT_NE(text.find("cannot tell from one baseline run"), std::string::npos) << text;
  EXPECT_NE(text.find("Cannot tell from one baseline run whether A is below B (--fail-below 5)."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Not below"), std::string::npos) << text;
  // Within PCT it can tell; beyond the assumed bound it calls it below.
  EXPECT_EQ(OutcomeOf(Judge(Scaled(base, 0.97, "2024-05-02T12:00:00Z"), {&base}, {}), 5),
            Outcome::kNotBelow);
  EXPECT_EQ(OutcomeOf(Judge(Scaled(base, 0.5, "2024-05-02T12:00:00Z"), {&base}, {}), 5),
            Outcome::kBelow);
}

struct ConditionCase {
  const char* name;
  TestConditions a, b;
  std::vector<ConditionDifference::Kind> kinds;
  bool against;  // whether any of them may slow A against B
};

class ConditionDifferencesTest : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(ConditionDifferencesTest, NameWhatLiesBeyondAlikeAndWhichWayItCuts) {
  const ConditionCase& c = GetParam();
  const std::vector<ConditionDifference> d = ConditionDifferences(c.a, c.b);
  std::vector<ConditionDifference::Kind> kinds;
  bool against = false;
  for (const ConditionDifference& x : d) {
    kinds.push_back(x.kind);
    against = against || x.againstRun;
  }
  EXPECT_EQ(kinds, c.kinds);
  EXPECT_EQ(against, c.against);
}

using Kind = ConditionDifference::Kind;
// clang-format off
INSTANTIATE_TEST_SUITE_P(Gate, ConditionDifferencesTest, ::testing::Values(
    ConditionCase{"Alike", {2.0, 0.5, 1.0, {}, 4600.0, "schedutil"},
                  {3.9, 2.4, 2.9, {}, 4600.0, "schedutil"}, {}, false},
    ConditionCase{"BusierRun", {12.0, 0.0, 1.0, {}, {}, ""}, {2.0, 0.0, 1.0, {}, {}, ""},
                  {Kind::kOthersBusy}, true},
    ConditionCase{"BusierBaseline", {2.0, 0.0, 1.0, {}, {}, ""}, {12.0, 0.0, 12.0, {}, {}, ""},
                  {Kind::kOthersBusy, Kind::kLoad}, false},
    ConditionCase{"StealOfTheRun", {2.0, 6.0, 1.0, {}, {}, ""}, {2.0, 0.5, 1.0, {}, {}, ""},
                  {Kind::kSteal}, true},
    ConditionCase{"LowerFixedFrequency", {{}, {}, {}, 2000.0, 4600.0, "performance"},
                  {{}, {}, {}, 3000.0, 4600.0, "performance"}, {Kind::kFrequency}, true},
    ConditionCase{"OtherGovernorAndTurbo", {{}, {}, {}, {}, 3200.0, "powersave"},
                  {{}, {}, {}, {}, 4600.0, "performance"},
                  {Kind::kMaxFrequency, Kind::kGovernor}, true},
    ConditionCase{"NotRecordedIsNoDifference", {12.0, {}, {}, {}, {}, ""},
                  {{}, 0.0, 1.0, {}, {}, ""}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(Gate, BaselineRunsUnderConditionsThatSlowTheRunLessAreLeftOutAndNamed) {
  // Two baseline runs made with 12 other processors busy, as the run was, and three with 2:
  // the run is judged on the two alike, and the three are named.
  std::vector<RunRecord> runs;
  for (int i = 0; i < 5; ++i)
    runs.push_back(WithConditions(
        Scaled(SampleRun(), 1.0 + 0.01 * i, "2024-04-0" + std::to_string(i + 1) + "T12:00:00Z"),
        i < 2 ? 12.0 : 2.0));
  std::vector<const RunRecord*> baseline;
  for (const RunRecord& r : runs) baseline.push_back(&r);
  const RunRecord busy = WithConditions(Scaled(SampleRun(), 0.9, "2024-05-02T12:00:00Z"), 12.0);
  const Judgement j = Judge(busy, baseline, {});
  ASSERT_EQ(j.tests.size(), 2u);
  const BetweenRuns& b = j.tests[0];
  EXPECT_FALSE(b.noLikeRun);
  EXPECT_EQ(b.baselineMedians.size(), 2u);
  ASSERT_EQ(b.leftOut.size(), 3u);
  EXPECT_EQ(b.leftOut[0].run, 2u);
  EXPECT_EQ(DifferenceText(b.leftOut[0].differences.at(0)),
            "other processors busy 12.0 against 2.0");

  // None alike: it cannot tell, and says which conditions.
  const Judgement none = Judge(busy, {baseline[2], baseline[3], baseline[4]}, {});
  EXPECT_TRUE(none.tests[0].noLikeRun);
  EXPECT_EQ(VerdictOf(none.tests[0], 5), Verdict::kCannotTellConditions);
  EXPECT_EQ(OutcomeOf(none, 5), Outcome::kCannotTell);
  std::string text = GateVerdictText(none, 5, "A", "B");
  std::replace(text.begin(), text.end(), '\n', ' ');
  EXPECT_NE(text.find("no baseline run ran under conditions like A's (other processors busy "
                      "12.0 against 2.0): cannot tell"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Cannot tell whether A is below B (--fail-below 5)."), std::string::npos);

  // A quiet run against busy baseline runs: they would slow it more, so they are a cautious
  // measure and stay, named as differing.
  const RunRecord quiet = WithConditions(Scaled(SampleRun(), 0.5, "2024-05-02T12:00:00Z"), 2.0);
  const Judgement cautious = Judge(quiet, {baseline[0], baseline[1]}, {});
  EXPECT_TRUE(cautious.tests[0].leftOut.empty());
  EXPECT_EQ(cautious.tests[0].differing.size(), 2u);
  EXPECT_EQ(OutcomeOf(cautious, 5), Outcome::kBelow);
}

}  // namespace
