// The statistics of a test's ratings.
#include "kvrate/statistics.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kv::rate {

double Median(std::span<const double> sample) {
  std::vector<double> sorted(sample.begin(), sample.end());
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  if (n == 0) throw std::invalid_argument("the median of no values");
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

// The order-statistic interval of the median (distribution-free, from the sign test): the
// number B of ratings below the true median is binomial(n, 1/2), so the k-th smallest and
// the k-th largest rating enclose the median with probability 1 - 2 P(B <= k - 1). k is the
// largest rank whose coverage is still at least 0.95. The binomial terms are summed in logs,
// so that 2^-n does not underflow for a long series.
std::optional<MedianInterval> MedianIntervalRanks(int n) {
  if (n < kFewestForInterval) return std::nullopt;
  const long double kTail = 0.025L;
  long double logTerm = -n * std::log(2.0L);  // log P(B = 0)
  long double below = 0.0L;                   // P(B <= k - 1)
  int k = 0;
  for (int j = 0; j < n; ++j) {
    const long double next = below + std::exp(logTerm);  // P(B <= j)
    if (next > kTail) break;
    below = next;
    k = j + 1;
    logTerm +=
        std::log(static_cast<long double>(n - j)) - std::log(static_cast<long double>(j + 1));
  }
  MedianInterval interval;
  interval.lowRank = k;
  interval.highRank = n + 1 - k;
  interval.confidence = static_cast<double>(1.0L - 2.0L * below);
  return interval;
}

Summary Summarize(std::span<const double> ratings) {
  if (ratings.empty()) throw std::invalid_argument("statistics of no ratings");
  std::vector<double> sorted(ratings.begin(), ratings.end());
  std::sort(sorted.begin(), sorted.end());
  const int n = static_cast<int>(sorted.size());

  Summary s;
  s.count = n;
  s.median = Median(sorted);
  s.minimum = sorted.front();
  s.maximum = sorted.back();
  double sum = 0.0;
  for (double r : sorted) sum += r;
  s.mean = sum / n;
  if (n > 1 && s.mean > 0.0) {
    double squares = 0.0;
    for (double r : sorted) squares += (r - s.mean) * (r - s.mean);
    s.variation = std::sqrt(squares / (n - 1)) / s.mean;
  }
  if (std::optional<MedianInterval> interval = MedianIntervalRanks(n)) {
    interval->low = sorted[interval->lowRank - 1];
    interval->high = sorted[interval->highRank - 1];
    s.interval = interval;
  }

  std::vector<double> deviations;
  for (double r : ratings) deviations.push_back(std::fabs(r - s.median));
  s.mad = Median(deviations);
  // With a MAD of 0 more than half the ratings equal the median, and every other rating,
  // however close, would lie infinitely many MADs away: no rating is flagged then.
  for (double d : deviations) s.outliers.push_back(s.mad > 0.0 && d > kOutlierMads * s.mad);
  return s;
}

std::optional<double> HalfWidthPercent(const Summary& summary) {
  if (!summary.interval || !(summary.median > 0.0)) return std::nullopt;
  const double wider =
      std::max(summary.median - summary.interval->low, summary.interval->high - summary.median);
  return wider * 100.0 / summary.median;
}

bool IsStable(const Summary& summary, double percent) {
  const std::optional<double> halfWidth = HalfWidthPercent(summary);
  return halfWidth && *halfWidth <= percent;
}

}  // namespace kv::rate
