// The statistics of two sets of ratings on fixed samples: the Mann-Whitney test (exact and
// by the normal approximation), the exact distribution of U, and the Hodges-Lehmann
// estimate with the ranks of its Moses interval, every figure worked out by hand below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "kvrate/statistics/statistics.h"

namespace {

using namespace kv::rate;
using Sample = std::vector<double>;

// U of 3 against 4 counts the partitions of u into at most 3 parts of at most 4 each:
//   u      0 1 2 3 4 5 6 7 8 9 10 11 12
//   count  1 1 2 3 4 4 5 4 4 3  2  1  1   (35 = C(7, 3) in all)
TEST(RankStatistics, ExactDistributionOfThreeAgainstFour) {
  const std::vector<int> counts = {1, 1, 2, 3, 4, 4, 5, 4, 4, 3, 2, 1, 1};
  const std::vector<double> cumulative = RankCumulative(3, 4);
  ASSERT_EQ(cumulative.size(), counts.size());
  int below = 0;
  for (size_t u = 0; u < counts.size(); ++u) {
    below += counts[u];
    EXPECT_NEAR(cumulative[u], below / 35.0, 1e-15) << "u = " << u;
  }
  EXPECT_EQ(RankCumulative(4, 3), cumulative) << "U of n against m is U of m against n";
}

TEST(RankStatistics, ExactTestOfInterleavedRatings) {
  // a = 1 4 6 against b = 2 3 5 7: 1 beats none, 4 beats 2 and 3, 6 beats 2, 3 and 5: U = 5.
  // P(U <= 5) = (1+1+2+3+4+4)/35 = 15/35, P(U >= 5) = 1 - 11/35 = 24/35; p = 2 * 15/35.
  const RankTest t = MannWhitney(Sample{1, 4, 6}, Sample{2, 3, 5, 7});
  EXPECT_EQ(t.method, RankMethod::kExact);
  EXPECT_DOUBLE_EQ(t.u, 5.0);
  EXPECT_NEAR(t.p, 30.0 / 35.0, 1e-12);
  EXPECT_FALSE(t.significant);
  // Seen from b: U = 12 - 5 = 7, and the same p.
  const RankTest back = MannWhitney(Sample{2, 3, 5, 7}, Sample{1, 4, 6});
  EXPECT_DOUBLE_EQ(back.u, 7.0);
  EXPECT_NEAR(back.p, t.p, 1e-12);
}

TEST(RankStatistics, ExactTestOfSeparatedRatings) {
  // Every a above every b: U = 16 = n m, the one ordering of 70 with it; p = 2/70.
  const RankTest t = MannWhitney(Sample{5, 6, 7, 8}, Sample{1, 2, 3, 4});
  EXPECT_EQ(t.method, RankMethod::kExact);
  EXPECT_DOUBLE_EQ(t.u, 16.0);
  EXPECT_NEAR(t.p, 2.0 / 70.0, 1e-12);
  EXPECT_TRUE(t.significant);
  // 3 against 3 can never be significant: the smallest p is 2/20 = 0.1.
  const RankTest three = MannWhitney(Sample{4, 5, 6}, Sample{1, 2, 3});
  EXPECT_NEAR(three.p, 0.1, 1e-12);
  EXPECT_FALSE(three.significant);
}

TEST(RankStatistics, TiesTakeTheNormalApproximationWithTieCorrection) {
  // a = 1 2 2 3, b = 2 3 4 4. U: 1 -> 0; each 2 ties b's 2 -> 0.5 twice; 3 beats 2 and ties 3
  // -> 1.5; U = 2.5 against a mean of n m / 2 = 8. The pooled 1 2 2 2 3 3 4 4 has ties of 3,
  // 2 and 2: sum of t^3 - t = 24 + 6 + 6 = 36. Variance n m / 12 (N + 1 - 36 / (N (N - 1)))
  // = 16/12 (9 - 36/56) = 78/7. z = (|2.5 - 8| - 0.5) / sqrt(78/7) = 1.4979; p = 0.1342.
  const RankTest t = MannWhitney(Sample{1, 2, 2, 3}, Sample{2, 3, 4, 4});
  EXPECT_EQ(t.method, RankMethod::kNormal);
  EXPECT_DOUBLE_EQ(t.u, 2.5);
  EXPECT_NEAR(t.p, std::erfc(5.0 / std::sqrt(78.0 / 7.0) / std::sqrt(2.0)), 1e-12);
  EXPECT_NEAR(t.p, 0.1342, 1e-4);
  EXPECT_FALSE(t.significant);
}

TEST(RankStatistics, ManyPairsTakeTheNormalApproximation) {
  // a = 2 4 ... 120, b = 1 3 ... 119: 3600 pairs, above the exact limit. 2k beats the k odd
  // numbers below it: U = 1 + ... + 60 = 1830, mean 1800, variance 3600 * 121 / 12 = 36300;
  // z = (30 - 0.5) / 190.526 = 0.1548.
  Sample a, b;
  for (int k = 1; k <= 60; ++k) {
    a.push_back(2 * k);
    b.push_back(2 * k - 1);
  }
  const RankTest t = MannWhitney(a, b);
  EXPECT_EQ(t.method, RankMethod::kNormal);
  EXPECT_DOUBLE_EQ(t.u, 1830.0);
  EXPECT_NEAR(t.p, std::erfc(29.5 / std::sqrt(36300.0) / std::sqrt(2.0)), 1e-12);
  EXPECT_FALSE(t.significant);
}

TEST(RankStatistics, EqualRatingsShowNoDifferenceAndEmptyOnesAreRefused) {
  // Five equal values: the tie correction takes the whole variance, 6/12 (6 - 120/20) = 0.
  const RankTest t = MannWhitney(Sample{5, 5}, Sample{5, 5, 5});
  EXPECT_DOUBLE_EQ(t.u, 3.0);
  EXPECT_DOUBLE_EQ(t.p, 1.0);
  EXPECT_FALSE(t.significant);
  EXPECT_THROW(MannWhitney(Sample{}, Sample{1}), std::invalid_argument);
  EXPECT_THROW(ShiftOf(Sample{1}, Sample{}), std::invalid_argument);
}

struct Ranks {
  const char* name;
  int n, m;
  int k;  // 0: no interval
  double confidence;
};

class ShiftRanks : public ::testing::TestWithParam<Ranks> {};

// k - 1 is the largest u with P(U <= u) <= 0.025; the coverage is 1 - 2 P(U <= k - 1).
TEST_P(ShiftRanks, AreTheTightestWithNinetyFivePercent) {
  const Ranks& r = GetParam();
  const std::optional<ShiftInterval> interval = ShiftIntervalRanks(r.n, r.m);
  if (r.k == 0) {
    EXPECT_FALSE(interval.has_value());
    return;
  }
  ASSERT_TRUE(interval.has_value());
  EXPECT_EQ(interval->lowRank, r.k);
  EXPECT_EQ(interval->highRank, r.n * r.m + 1 - r.k);
  EXPECT_NEAR(interval->confidence, r.confidence, 1e-4);
  EXPECT_GE(interval->confidence, 0.95 - 1e-12);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(RankStatistics, ShiftRanks, ::testing::Values(
    // P(U = 0) = 1 / C(n + m, n): 1/20, 1/35 and 1/36 are above 0.025, 1/56 and 1/70 not.
    Ranks{"ThreeAgainstThree", 3, 3, 0, 0},
    Ranks{"FourAgainstThree", 4, 3, 0, 0},
    Ranks{"SevenAgainstTwo", 7, 2, 0, 0},
    Ranks{"FiveAgainstThree", 5, 3, 1, 1 - 2.0 / 56},
    Ranks{"FourAgainstFour", 4, 4, 1, 1 - 2.0 / 70},
    // 2 against 8: 1/45; 1 against m: P(U <= u) = (u + 1)/(m + 1), 1/39 too much, 1/40 enough.
    Ranks{"EightAgainstTwo", 8, 2, 1, 1 - 2.0 / 45},
    Ranks{"ThirtyEightAgainstOne", 38, 1, 0, 0},
    Ranks{"ThirtyNineAgainstOne", 39, 1, 1, 1 - 2.0 / 40},
    // 1 against 100: P(U <= 1) = 2/101 = 0.0198, P(U <= 2) = 3/101 = 0.0297: k = 2.
    Ranks{"OneAgainstAHundred", 1, 100, 2, 1 - 4.0 / 101},
    // 5 against 5 (252 orderings): P(U <= 2) = 4/252, P(U <= 3) = 7/252 = 0.0278: k = 3.
    Ranks{"FiveAgainstFive", 5, 5, 3, 1 - 8.0 / 252},
    // 60 against 60, normal: sigma = sqrt(3600 * 121 / 12) = 190.526; k = floor(1800 + 0.5 -
    // 1.96 * 190.526) = floor(1427.08) = 1427; coverage 1 - 2 Phi((1426.5 - 1800) / 190.526).
    Ranks{"SixtyAgainstSixty", 60, 60, 1427, 0.95005}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(RankStatistics, ShiftOfSeparatedRatings) {
  // a - b for a = 5..8, b = 1..4: 1 once, 2 twice, 3 three times, 4 four, 5 three, 6 twice,
  // 7 once; the 8th and 9th of the 16 are 4: the estimate. 4 against 4: k = 1, the extremes.
  const Shift s = ShiftOf(Sample{5, 6, 7, 8}, Sample{1, 2, 3, 4});
  EXPECT_DOUBLE_EQ(s.estimate, 4.0);
  ASSERT_TRUE(s.interval.has_value());
  EXPECT_DOUBLE_EQ(s.interval->low, 1.0);
  EXPECT_DOUBLE_EQ(s.interval->high, 7.0);
  EXPECT_EQ(s.interval->method, RankMethod::kExact);
}

TEST(RankStatistics, ShiftOfInterleavedRatingsTakesTheThirdFromEachEnd) {
  // a = 2 4 6 8 10, b = 1 3 5 7 9: a_i - b_j = 2 (i - j) + 1, so -7 once, -5 twice, -3 three
  // times, -1 four, 1 five, 3 four, 5 three, 7 twice, 9 once. The 13th of 25 is 1; k = 3:
  // the 3rd is -5 and the 23rd is 7.
  const Shift s = ShiftOf(Sample{2, 4, 6, 8, 10}, Sample{1, 3, 5, 7, 9});
  EXPECT_DOUBLE_EQ(s.estimate, 1.0);
  ASSERT_TRUE(s.interval.has_value());
  EXPECT_EQ(s.interval->lowRank, 3);
  EXPECT_EQ(s.interval->highRank, 23);
  EXPECT_DOUBLE_EQ(s.interval->low, -5.0);
  EXPECT_DOUBLE_EQ(s.interval->high, 7.0);
  EXPECT_FALSE(ShiftOf(Sample{2, 4, 6}, Sample{1, 3, 5}).interval.has_value());
}

// The n x m differences written out and sorted, as the interval was first computed.
Sample AllDifferences(const Sample& a, const Sample& b) {
  Sample d;
  for (double x : a)
    for (double y : b) d.push_back(x - y);
  std::sort(d.begin(), d.end());
  return d;
}

// Fixed samples, a seeded draw with ties and negative values among them.
std::vector<std::pair<Sample, Sample>> FixedSamples() {
  std::vector<std::pair<Sample, Sample>> samples = {
      {{5, 6, 7, 8}, {1, 2, 3, 4}},
      {{2, 4, 6, 8, 10}, {1, 3, 5, 7, 9}},
      {{3, 3, 3, 3, 3, 3}, {3, 3, 3, 3}},
      {{1}, {-2.5, 0.0, 7.25}},
      {{12280.4, 12132.8, 12448.5, 12301.2, 12290.0, 12250.1},
       {12240.3, 12200.7, 12199.9, 12310.4, 12240.3, 12251.0, 12288.8}},
  };
  std::mt19937 random(1757);
  std::uniform_int_distribution<int> value(-40, 40);
  for (const auto& [n, m] : {std::pair{37, 53}, std::pair{120, 90}, std::pair{200, 3}}) {
    Sample a, b;
    for (int i = 0; i < n; ++i) a.push_back(value(random) / 4.0);
    for (int j = 0; j < m; ++j) b.push_back(value(random) / 4.0 - 1.0);
    samples.emplace_back(a, b);
  }
  return samples;
}

TEST(RankStatistics, EveryRankOfTheDifferencesIsTheOneOfTheSortedNByM) {
  for (const auto& [a, b] : FixedSamples()) {
    SCOPED_TRACE(std::to_string(a.size()) + " against " + std::to_string(b.size()));
    const Sample all = AllDifferences(a, b);
    for (size_t k = 1; k <= all.size(); k += 1 + all.size() / 97)
      EXPECT_EQ(KthDifference(a, b, static_cast<int64_t>(k)), all[k - 1]) << "k = " << k;
    EXPECT_EQ(KthDifference(a, b, static_cast<int64_t>(all.size())), all.back());
  }
  EXPECT_THROW(KthDifference(Sample{1, 2}, Sample{3}, 0), std::invalid_argument);
  EXPECT_THROW(KthDifference(Sample{1, 2}, Sample{3}, 3), std::invalid_argument);
}

// The Hodges-Lehmann estimate and the Moses interval by selection are those of the sorted
// n x m differences, and U from the ranks is the count of the pairs.
TEST(RankStatistics, TheShiftAndUAreThoseOfTheDirectComputation) {
  for (const auto& [a, b] : FixedSamples()) {
    SCOPED_TRACE(std::to_string(a.size()) + " against " + std::to_string(b.size()));
    const Sample all = AllDifferences(a, b);
    const size_t n = all.size();
    const double median = n % 2 == 1 ? all[n / 2] : (all[n / 2 - 1] + all[n / 2]) / 2.0;
    const Shift shift = ShiftOf(a, b);
    EXPECT_EQ(shift.estimate, median);
    const std::optional<ShiftInterval> ranks =
        ShiftIntervalRanks(static_cast<int>(a.size()), static_cast<int>(b.size()));
    ASSERT_EQ(shift.interval.has_value(), ranks.has_value());
    if (ranks) {
      EXPECT_EQ(shift.interval->low, all[ranks->lowRank - 1]);
      EXPECT_EQ(shift.interval->high, all[ranks->highRank - 1]);
    }
    double u = 0.0;
    for (double x : a)
      for (double y : b) u += x > y ? 1.0 : x == y ? 0.5 : 0.0;
    EXPECT_EQ(MannWhitney(a, b).u, u);
  }
}

// 1000 against 1000, the most kvrate makes: 10^6 pairs, selected without a list of them.
TEST(RankStatistics, AThousandAgainstAThousandGiveTheirIntervalAndTest) {
  Sample a, b;
  for (int i = 0; i < 1000; ++i) {
    a.push_back(10000.0 + (i * 7919 % 1000) / 10.0);
    b.push_back(9990.0 + (i * 104729 % 1000) / 10.0);
  }
  const Shift shift = ShiftOf(a, b);
  // Every a is b shifted by 10 (the same 1000 values), so the estimate is 10.
  EXPECT_NEAR(shift.estimate, 10.0, 1e-9);
  ASSERT_TRUE(shift.interval.has_value());
  EXPECT_EQ(shift.interval->method, RankMethod::kNormal);
  EXPECT_LT(shift.interval->low, 10.0);
  EXPECT_GT(shift.interval->high, 10.0);
  EXPECT_EQ(MannWhitney(a, b).method, RankMethod::kNormal);
}

}  // namespace
