// The statistics of a test's ratings, all computed here and nowhere else: median, minimum,
// maximum, mean, coefficient of variation, the 95% confidence interval of the median,
// outliers by median absolute deviation, and the stability test of --until-stable; and for
// two sets of ratings, the Mann-Whitney rank test and the Hodges-Lehmann estimate of the
// shift between them with its Moses interval.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv::rate {

// Fewer ratings than this give no 95% interval of the median: even the widest one, from
// the smallest to the largest rating, covers the median with 1 - 2/2^n, below 0.95 for n < 6.
constexpr int kFewestForInterval = 6;
// A rating is an outlier when it lies more than this many MADs from the median.
constexpr double kOutlierMads = 3.0;

// The distribution-free confidence interval of the median from two order statistics.
struct MedianInterval {
  double low = 0.0, high = 0.0;
  int lowRank = 0, highRank = 0;  // the ranks (1 = smallest) of low and high among n ratings
  double confidence = 0.0;        // the exact coverage, 0.95 or a little more
  bool operator==(const MedianInterval&) const = default;
};

struct Summary {
  int count = 0;
  double median = 0.0, minimum = 0.0, maximum = 0.0, mean = 0.0;
  // Sample standard deviation / mean; none with one rating or a mean that is not above 0.
  std::optional<double> variation;
  std::optional<MedianInterval> interval;  // none below kFewestForInterval ratings
  double mad = 0.0;                        // median absolute deviation from the median
  std::vector<bool> outliers;              // by the position of each rating in the sample
  bool operator==(const Summary&) const = default;
};

// The median of a sample in any order: the middle value, or the mean of the two middle ones.
double Median(std::span<const double> sample);

// The ranks k and n + 1 - k of the 95% interval of the median of n ratings, as
// MedianInterval with low and high left at 0; none for n below kFewestForInterval.
std::optional<MedianInterval> MedianIntervalRanks(int n);
// The same at another confidence: the largest k whose coverage 1 - 2 P(B <= k - 1) is at
// least confidence; none where even the smallest to the largest rating covers less.
std::optional<MedianInterval> MedianIntervalRanks(int n, double confidence);
// The interval of the median of a sample at a confidence, with its ends; none as above.
std::optional<MedianInterval> MedianIntervalOf(std::span<const double> sample, double confidence);

// The looks of --until-stable. Stopping at the first look whose interval is narrow enough
// lowers the coverage of the interval it stops at (each look is another chance to stop on an
// interval that misses), so the looks are planned before the first rating and each look's
// interval is made at 1 - 0.05 / looks: the chance that any of them misses the median is at
// most 5% (Bonferroni), and so is the chance that the one it stops at misses, however early.
struct LookPlan {
  std::vector<int> counts;       // the ratings after which it looks, the last at the most
  double lookConfidence = 0.95;  // the confidence of each look's interval
};
// The looks grow by a quarter each (8, 10, 13, 17, 22, ...), from the first count with an
// interval at the looks' confidence, the last at maxRepeat; none when maxRepeat ratings give
// no interval at it.
LookPlan PlanLooks(int maxRepeat);
// The growth of the looks, each at least this many times the one before (rounded up).
constexpr double kLookGrowth = 1.25;

// Every figure of a sample of one rating or more; std::invalid_argument for an empty one.
Summary Summarize(std::span<const double> ratings);

// The larger side of the interval in percent of the median; none without an interval or
// with a median that is not above 0.
std::optional<double> HalfWidthPercent(const Summary& summary);

// Whether the interval of the median lies within +-percent of the median.
bool IsStable(const Summary& summary, double percent);

// Two sets of ratings a and b, of n and m ratings.

// The level of the rank test, two-sided, and the complement of the intervals' confidence.
constexpr double kSignificance = 0.05;
// The exact distribution of U is used up to this many pairs n x m; above it the normal
// approximation, which is good long before.
constexpr int kMostPairsForExact = 2500;

enum class RankMethod {
  kExact,   // the exact distribution of U without ties
  kNormal,  // the normal approximation with tie and continuity correction
};

// The Mann-Whitney rank test of whether the ratings of a and b come from one distribution.
struct RankTest {
  double u = 0.0;  // the pairs (a_i, b_j) with a_i > b_j, a tie counting one half
  double p = 1.0;  // two-sided
  RankMethod method = RankMethod::kExact;
  bool significant = false;  // p < kSignificance
  bool operator==(const RankTest&) const = default;
};

// Exact when no two of the n + m ratings are equal and n x m <= kMostPairsForExact; else the
// normal approximation. std::invalid_argument when a or b is empty.
RankTest MannWhitney(std::span<const double> a, std::span<const double> b);

// P(U <= u) for u = 0 to n x m, U of n against m values without ties: the exact null
// distribution of the test.
std::vector<double> RankCumulative(int n, int m);

// The Moses interval of the shift: the k-th smallest and the k-th largest of the n x m
// differences a_i - b_j, with k the largest rank whose coverage 1 - 2 P(U <= k - 1) is still
// at least 0.95.
struct ShiftInterval {
  double low = 0.0, high = 0.0;
  int lowRank = 0, highRank = 0;  // k and n x m + 1 - k among the sorted differences
  double confidence = 0.0;        // its coverage, 0.95 or a little more
  RankMethod method = RankMethod::kExact;
  bool operator==(const ShiftInterval&) const = default;
};

// The ranks and coverage of the interval for n and m ratings, low and high left at 0; none
// when even the smallest to the largest difference covers less than 0.95 (as for 4 against 3,
// 7 against 2 or 38 against 1). Exact up to kMostPairsForExact pairs, above by the normal
// approximation.
std::optional<ShiftInterval> ShiftIntervalRanks(int n, int m);

// How far a lies above b.
struct Shift {
  double estimate = 0.0;                  // Hodges-Lehmann: the median of the differences
  std::optional<ShiftInterval> interval;  // 95%, where there are ratings enough
  bool operator==(const Shift&) const = default;
};

// The shift of a over b from the differences a_i - b_j of every pair, each one found by
// KthDifference without the n x m differences in memory; std::invalid_argument when a or b
// is empty or n x m is beyond an int.
Shift ShiftOf(std::span<const double> a, std::span<const double> b);

// The k-th smallest (from 1) of the n x m differences a_i - b_j, by selection in the sorted
// matrix of the differences (as Johnson and Mitchell select in X + Y): in expected
// O((n + m) log(n m)) steps and O(n + m) memory. std::invalid_argument for k outside 1 to n m.
double KthDifference(std::span<const double> a, std::span<const double> b, int64_t k);

}  // namespace kv::rate
