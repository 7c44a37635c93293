// The statistics of a test's ratings, all computed here and nowhere else: median, minimum,
// maximum, mean, coefficient of variation, the 95% confidence interval of the median,
// outliers by median absolute deviation, and the stability test of --until-stable.
#pragma once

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

// Every figure of a sample of one rating or more; std::invalid_argument for an empty one.
Summary Summarize(std::span<const double> ratings);

// The larger side of the interval in percent of the median; none without an interval or
// with a median that is not above 0.
std::optional<double> HalfWidthPercent(const Summary& summary);

// Whether the interval of the median lies within +-percent of the median.
bool IsStable(const Summary& summary, double percent);

}  // namespace kv::rate
