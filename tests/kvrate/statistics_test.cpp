// The statistics of ratings on fixed samples, with every expected figure worked out by hand
// in the comments.
#include "kvrate/statistics/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

using kv::rate::HalfWidthPercent;
using kv::rate::IsStable;
using kv::rate::MedianIntervalRanks;
using kv::rate::Summarize;
using kv::rate::Summary;

// Ten ratings with one far off, in the order they were made:
//   100 102 98 101 99 103 97 100 150 100
// sorted:
//   97 98 99 100 100 100 101 102 103 150
const std::vector<double> kTen = {100, 102, 98, 101, 99, 103, 97, 100, 150, 100};

TEST(Statistics, TenRatingsGiveEveryFigure) {
  const Summary s = Summarize(kTen);
  EXPECT_EQ(s.count, 10);
  // Median of an even count: the mean of the 5th and 6th sorted, (100 + 100) / 2.
  EXPECT_DOUBLE_EQ(s.median, 100.0);
  EXPECT_DOUBLE_EQ(s.minimum, 97.0);
  EXPECT_DOUBLE_EQ(s.maximum, 150.0);
  // Sum 97+98+99+100+100+100+101+102+103+150 = 1050; mean 1050 / 10 = 105.
  EXPECT_DOUBLE_EQ(s.mean, 105.0);
  // Deviations from 105: -8 -7 -6 -5 -5 -5 -4 -3 -2 45; squares 64+49+36+25+25+25+16+9+4+2025
  // = 2278; sample variance 2278 / 9 = 253.11; SD 15.9095; CV 15.9095 / 105 = 0.151519.
  ASSERT_TRUE(s.variation.has_value());
  EXPECT_NEAR(*s.variation, std::sqrt(2278.0 / 9.0) / 105.0, 1e-12);
  EXPECT_NEAR(*s.variation, 0.151519, 1e-6);
  // n = 10: P(B <= 1) = (1 + 10) / 1024 = 0.0107 <= 0.025, P(B <= 2) = 56 / 1024 = 0.0547 is
  // not, so k = 2: the 2nd and 9th sorted, 98 and 103, coverage 1 - 2 * 11/1024 = 0.978516.
  ASSERT_TRUE(s.interval.has_value());
  EXPECT_EQ(s.interval->lowRank, 2);
  EXPECT_EQ(s.interval->highRank, 9);
  EXPECT_DOUBLE_EQ(s.interval->low, 98.0);
  EXPECT_DOUBLE_EQ(s.interval->high, 103.0);
  EXPECT_DOUBLE_EQ(s.interval->confidence, 1.0 - 22.0 / 1024.0);
  // |r - 100| in order: 0 2 2 1 1 3 3 0 50 0; sorted 0 0 0 1 1 2 2 3 3 50; MAD (1 + 2) / 2
  // = 1.5; 3 MADs = 4.5, which only 150 (50 away) exceeds: the 9th rating.
  EXPECT_DOUBLE_EQ(s.mad, 1.5);
  const std::vector<bool> outliers = {false, false, false, false, false,
                                      false, false, false, true,  false};
  EXPECT_EQ(s.outliers, outliers);
}

TEST(Statistics, StabilityUsesTheWiderSideOfTheInterval) {
  const Summary s = Summarize(kTen);
  // Median 100, interval 98 to 103: sides 2 and 3; the wider one is 3% of the median.
  ASSERT_TRUE(HalfWidthPercent(s).has_value());
  EXPECT_DOUBLE_EQ(*HalfWidthPercent(s), 3.0);
  EXPECT_TRUE(IsStable(s, 3.0));
  EXPECT_FALSE(IsStable(s, 2.9));
  // Five ratings have no interval, so no target is ever reached with them.
  const Summary five = Summarize(std::vector<double>{100, 100, 100, 100, 100});
  EXPECT_FALSE(HalfWidthPercent(five).has_value());
  EXPECT_FALSE(IsStable(five, 50.0));
}

TEST(Statistics, OddCountTakesTheMiddleRatingAndSevenGiveTheWidestInterval) {
  // Sorted 10 11 12 13 30 40 90: median the 4th, 13. Mean 206 / 7 = 29.428571.
  const Summary s = Summarize(std::vector<double>{40, 10, 13, 90, 12, 30, 11});
  EXPECT_DOUBLE_EQ(s.median, 13.0);
  EXPECT_DOUBLE_EQ(s.mean, 206.0 / 7.0);
  // n = 7: P(B <= 0) = 1/128 <= 0.025, P(B <= 1) = 8/128 is not: k = 1, from the smallest
  // to the largest, coverage 1 - 2/128 = 0.984375.
  ASSERT_TRUE(s.interval.has_value());
  EXPECT_DOUBLE_EQ(s.interval->low, 10.0);
  EXPECT_DOUBLE_EQ(s.interval->high, 90.0);
  EXPECT_DOUBLE_EQ(s.interval->confidence, 0.984375);
  // |r - 13| in order: 27 3 0 77 1 17 2; sorted 0 1 2 3 17 27 77; MAD 3; beyond 9: 40 (27)
  // and 90 (77), and 30 (17) as well.
  EXPECT_DOUBLE_EQ(s.mad, 3.0);
  const std::vector<bool> outliers = {true, false, false, true, false, true, false};
  EXPECT_EQ(s.outliers, outliers);
}

TEST(Statistics, OneRatingHasNoSpreadIntervalOrOutlier) {
  const Summary s = Summarize(std::vector<double>{16822.5});
  EXPECT_DOUBLE_EQ(s.median, 16822.5);
  EXPECT_DOUBLE_EQ(s.minimum, 16822.5);
  EXPECT_DOUBLE_EQ(s.maximum, 16822.5);
  EXPECT_FALSE(s.variation.has_value());
  EXPECT_FALSE(s.interval.has_value());
  EXPECT_DOUBLE_EQ(s.mad, 0.0);
  EXPECT_EQ(s.outliers, std::vector<bool>{false});
}

TEST(Statistics, AnOutlierLiesMoreThanThreeMadsAway) {
  // Sorted 9 10 10 10 11 13 14: median 10; |r - 10| in order 0 1 1 0 3 4 0, sorted
  // 0 0 0 1 1 3 4: MAD 1. 13 lies exactly 3 MADs away and stays; 14 lies 4 away.
  const Summary s = Summarize(std::vector<double>{10, 11, 9, 10, 13, 14, 10});
  EXPECT_DOUBLE_EQ(s.mad, 1.0);
  const std::vector<bool> outliers = {false, false, false, false, false, true, false};
  EXPECT_EQ(s.outliers, outliers);
}

TEST(Statistics, ZeroMadFlagsNoRating) {
  // Median 5, deviations 0 0 0 4: MAD 0. Every rating off the median would be infinitely
  // many MADs away, so none is flagged, not even 9.
  const Summary s = Summarize(std::vector<double>{5, 5, 9, 5});
  EXPECT_DOUBLE_EQ(s.mad, 0.0);
  EXPECT_EQ(s.outliers, std::vector<bool>(4, false));
  // Two ratings: median 11, both 1 away, MAD 1; neither lies beyond 3.
  EXPECT_EQ(Summarize(std::vector<double>{10, 12}).outliers, std::vector<bool>(2, false));
}

TEST(Statistics, NoRatingsAreRefused) {
  EXPECT_THROW(Summarize(std::vector<double>{}), std::invalid_argument);
}

TEST(Statistics, AllRatingsZeroHaveNoVariation) {
  const Summary s = Summarize(std::vector<double>{0, 0, 0});
  EXPECT_FALSE(s.variation.has_value());
  EXPECT_FALSE(HalfWidthPercent(s).has_value());
}

struct RanksCase {
  int n, lowRank, highRank;
  double confidence;
};

// k is the largest rank with P(B <= k - 1) <= 0.025 for B ~ binomial(n, 1/2):
//   n = 6: P(B <= 0) = 1/64 = 0.0156              k = 1, coverage 1 - 2/64
//   n = 8: P(B <= 0) = 1/256, P(B <= 1) = 9/256 = 0.035 > 0.025    k = 1, 1 - 2/256
//   n = 9: P(B <= 1) = 10/512 = 0.0195, P(B <= 2) = 46/512 = 0.0898   k = 2, 1 - 20/512
//   n = 20: P(B <= 5) = (1+20+190+1140+4845+15504)/2^20 = 21700/1048576 = 0.0207,
//           P(B <= 6) adds 38760: 0.0577                    k = 6, 1 - 43400/1048576
//   n = 1000: ranks 469 and 532 (the tail in logs, where 2^-1000 alone would underflow a
//           float), coverage 0.953709.
class IntervalRanks : public ::testing::TestWithParam<RanksCase> {};

TEST_P(IntervalRanks, AreTheTightestWithNinetyFivePercent) {
  const RanksCase c = GetParam();
  const auto interval = MedianIntervalRanks(c.n);
  ASSERT_TRUE(interval.has_value());
  EXPECT_EQ(interval->lowRank, c.lowRank);
  EXPECT_EQ(interval->highRank, c.highRank);
  EXPECT_NEAR(interval->confidence, c.confidence, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Statistics, IntervalRanks,
                         ::testing::Values(RanksCase{6, 1, 6, 1.0 - 2.0 / 64},
                                           RanksCase{8, 1, 8, 1.0 - 2.0 / 256},
                                           RanksCase{9, 2, 8, 1.0 - 20.0 / 512},
                                           RanksCase{20, 6, 15, 1.0 - 43400.0 / 1048576},
                                           RanksCase{1000, 469, 532, 0.9537088}),
                         [](const auto& info) {
                           std::string name = "n";
                           return name.append(std::to_string(info.param.n));
                         });

TEST(Statistics, FiveRatingsAreTooFewForAnInterval) {
  // n = 5: even the smallest-to-largest interval covers only 1 - 2/32 = 0.9375.
  EXPECT_FALSE(MedianIntervalRanks(5).has_value());
  EXPECT_FALSE(Summarize(std::vector<double>{1, 2, 3, 4, 5}).interval.has_value());
}

TEST(Statistics, EveryIntervalUpToTwoHundredCoversNinetyFivePercent) {
  for (int n = kv::rate::kFewestForInterval; n <= 200; ++n) {
    const auto interval = MedianIntervalRanks(n);
    ASSERT_TRUE(interval.has_value()) << n;
    EXPECT_GE(interval->confidence, 0.95) << n;
    EXPECT_EQ(interval->lowRank + interval->highRank, n + 1) << n;
  }
}

}  // namespace
