// --until-stable's stop on fixed and seeded samples, never on live timing: the looks planned
// for a most of ratings, and the coverage of the interval it stops at, simulated. Stopping at
// the first narrow interval of a fixed 95% level covers the median far less than 95%; the
// planned looks keep it at 95% or more, however early it stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kvrate/record/run_record.h"
#include "kvrate/statistics/statistics.h"

namespace {

using namespace kv::rate;

TEST(UntilStable, LooksArePlannedUpToTheMostRatingsWithTheirConfidence) {
  const LookPlan twenty = PlanLooks(20);
  EXPECT_EQ(twenty.counts, (std::vector<int>{8, 10, 13, 17, 20}));
  EXPECT_DOUBLE_EQ(twenty.lookConfidence, 0.99);
  // 8 ratings are the fewest whose widest interval covers 99%: 1 - 2/2^8 = 99.2%.
  EXPECT_FALSE(MedianIntervalRanks(7, 0.99));
  EXPECT_TRUE(MedianIntervalRanks(8, 0.99));
  const LookPlan six = PlanLooks(6);
  EXPECT_EQ(six.counts, std::vector<int>{6});
  EXPECT_DOUBLE_EQ(six.lookConfidence, 0.95);
  const LookPlan thousand = PlanLooks(1000);
  ASSERT_FALSE(thousand.counts.empty());
  EXPECT_EQ(thousand.counts.back(), 1000);
  EXPECT_DOUBLE_EQ(thousand.lookConfidence, 1.0 - 0.05 / thousand.counts.size());
  for (size_t i = 1; i + 1 < thousand.counts.size(); ++i)
    EXPECT_GE(thousand.counts[i], std::ceil(thousand.counts[i - 1] * kLookGrowth)) << i;
  EXPECT_TRUE(MedianIntervalRanks(thousand.counts.front(), thousand.lookConfidence));
}

// Normal samples of a median 100 with a coefficient of variation, by Box-Muller on a seeded
// generator, so that every build draws the same numbers.
class Samples {
 public:
  explicit Samples(uint64_t seed) : random_(seed) {}
  double Next(double cv) {
    const double u1 = (static_cast<double>(random_() >> 11) + 1.0) / 9007199254740993.0;
    const double u2 = static_cast<double>(random_() >> 11) / 9007199254740992.0;
    return 100.0 * (1.0 + cv * std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * M_PI * u2));
  }

 private:
  std::mt19937_64 random_;
};

// One run of --until-stable on drawn ratings: whether the interval it ends with holds the
// true median 100.
bool Covers(const TestRecord& t) {
  const Stability& s = *t.stability;
  return s.interval && s.interval->low <= 100.0 && s.interval->high >= 100.0;
}

struct Simulated {
  double coverage;         // of the interval it ends with
  double reached;          // the share of runs that reached the target
  double coverageReached;  // of the interval of the runs that reached it
};

Simulated Shares(int covered, int reached, int coveredReached, int runs) {
  return {static_cast<double>(covered) / runs, static_cast<double>(reached) / runs,
          reached == 0 ? 0.0 : static_cast<double>(coveredReached) / reached};
}

// The old rule: a look after every rating from the third, at the fixed 95% interval.
Simulated OldRule(double cv, double target, int most, int runs, uint64_t seed) {
  Samples samples(seed);
  int covered = 0, reached = 0, coveredReached = 0;
  for (int r = 0; r < runs; ++r) {
    TestRecord t = Blank(TestId::kVelo16);
    for (int n = 1; n <= most; ++n) {
      t.ratings.push_back(RatingOf({})),
          t.ratings.back().mips = static_cast<float>(samples.Next(cv));
      if (n < 3 && n < most) continue;
      Conclude(t, target, most, StabilityRule::kFixed);
      if (t.stability->reached) break;
    }
    covered += Covers(t) ? 1 : 0;
    reached += t.stability->reached ? 1 : 0;
    coveredReached += t.stability->reached && Covers(t) ? 1 : 0;
  }
  return Shares(covered, reached, coveredReached, runs);
}

// kvrate's rule: the planned looks, each at its confidence.
Simulated PlannedLooks(double cv, double target, int most, int runs, uint64_t seed) {
  Samples samples(seed);
  const LookPlan plan = PlanLooks(most);
  int covered = 0, reached = 0, coveredReached = 0;
  for (int r = 0; r < runs; ++r) {
    TestRecord t = Blank(TestId::kVelo16);
    for (int n = 1; n <= most; ++n) {
      t.ratings.push_back(RatingOf({})),
          t.ratings.back().mips = static_cast<float>(samples.Next(cv));
      if (std::find(plan.counts.begin(), plan.counts.end(), n) == plan.counts.end()) continue;
      Conclude(t, target, most);
      if (t.stability->reached) break;
    }
    covered += Covers(t) ? 1 : 0;
    reached += t.stability->reached ? 1 : 0;
    coveredReached += t.stability->reached && Covers(t) ? 1 : 0;
  }
  return Shares(covered, reached, coveredReached, runs);
}

TEST(UntilStable, StoppingAtTheFirstNarrowIntervalLowersItsCoverageAndThePlannedLooksDoNot) {
  // CV 5%, target +-3%, at most 20 ratings, 20000 runs of each rule on the same draws. The
  // standard error of a share near 0.95 over 20000 runs is 0.0015.
  constexpr int kRuns = 20000;
  const Simulated old = OldRule(0.05, 3.0, 20, kRuns, 22);
  const Simulated planned = PlannedLooks(0.05, 3.0, 20, kRuns, 22);
  // The old rule prints 95% and covers less, far less in the runs that stopped early.
  EXPECT_LT(old.coverage, 0.945);
  EXPECT_LT(old.coverageReached, 0.90);
  EXPECT_GT(old.reached, 0.2);
  // The planned looks keep 95% over every run, however early it stopped.
  EXPECT_GE(planned.coverage, 0.95);
  EXPECT_GT(planned.reached, 0.0);
  // Also where most runs stop at the first look, and with a longer series.
  const Simulated steady = PlannedLooks(0.01, 3.0, 20, kRuns, 23);
  EXPECT_GT(steady.reached, 0.9);
  EXPECT_GE(steady.coverage, 0.95);
  EXPECT_GE(PlannedLooks(0.05, 2.0, 60, 4000, 24).coverage, 0.95);
}

}  // namespace
