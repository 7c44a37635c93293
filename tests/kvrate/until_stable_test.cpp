// --until-stable's stop on fixed and seeded samples, never on live timing: the looks planned
// for a most of ratings, and the coverage of the interval it stops at, simulated. Stopping at
// the first narrow interval of a fixed 95% level covers the median far less than 95%; the
// planned looks keep it at 95% or more, however early it stops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kvrate/record/run_record.h"
#include "kvrate/statistics/statistics.h"
#include "tests/kvrate/until_stable_simulation.h"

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

using simulation::Simulate;
using simulation::Simulated;

// The old rule: a look after every rating from the third, at the fixed 95% interval.
Simulated OldRule(double cv, double target, int most, int runs, uint64_t seed) {
  return Simulate(false, cv, target, most, runs, seed);
}

// kvrate's rule: the planned looks, each at its confidence.
Simulated PlannedLooks(double cv, double target, int most, int runs, uint64_t seed) {
  return Simulate(true, cv, target, most, runs, seed);
}

TEST(UntilStable, StoppingAtTheFirstNarrowIntervalLowersItsCoverageAndThePlannedLooksDoNot) {
  // CV 5%, target +-3%, at most 20 ratings, 20000 runs of each rule on the same draws. The
  // standard error of a share near 0.95 over 20000 runs is 0.0015.
  constexpr int kRuns = 20000;
  const Simulated old = OldRule(0.05, 3.0, 20, kRuns, 22);
  const Simulated planned = PlannedLooks(0.05, 3.0, 20, kRuns, 22);
  // The old rule prints 95% and covers less, far less in the runs that stopped early.
  EXPECT_LT(old.Coverage(), 0.945);
  EXPECT_LT(old.CoverageReached(), 0.90);
  EXPECT_GT(old.Reached(), 0.2);
  // The planned looks keep 95% over every run, however early it stopped.
  EXPECT_GE(planned.Coverage(), 0.95);
  EXPECT_GT(planned.Reached(), 0.0);
  // Also where most runs stop at the first look, and with a longer series.
  const Simulated steady = PlannedLooks(0.01, 3.0, 20, kRuns, 23);
  EXPECT_GT(steady.Reached(), 0.9);
  EXPECT_GE(steady.Coverage(), 0.95);
  EXPECT_GE(PlannedLooks(0.05, 2.0, 60, 4000, 24).Coverage(), 0.95);
}

}  // namespace
