// The statistics of a test's ratings.
#include "kvrate/statistics/statistics.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>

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
// largest rank whose coverage is still at least the confidence. The binomial terms are summed
// in logs, so that 2^-n does not underflow for a long series.
std::optional<MedianInterval> MedianIntervalRanks(int n, double confidence) {
  if (n < 1) return std::nullopt;
  const long double tail = (1.0L - static_cast<long double>(confidence)) / 2.0L;
  long double logTerm = -n * std::log(2.0L);  // log P(B = 0)
  long double below = 0.0L;                   // P(B <= k - 1)
  int k = 0;
  for (int j = 0; j < n; ++j) {
    const long double next = below + std::exp(logTerm);  // P(B <= j)
    // A hair of slack, so that a level met exactly in exact arithmetic counts as met.
    if (next > tail * (1.0L + 1e-12L)) break;
    below = next;
    k = j + 1;
    logTerm +=
        std::log(static_cast<long double>(n - j)) - std::log(static_cast<long double>(j + 1));
  }
  if (k < 1) return std::nullopt;
  MedianInterval interval;
  interval.lowRank = k;
  interval.highRank = n + 1 - k;
  interval.confidence = static_cast<double>(1.0L - 2.0L * below);
  return interval;
}

std::optional<MedianInterval> MedianIntervalRanks(int n) {
  if (n < kFewestForInterval) return std::nullopt;
  return MedianIntervalRanks(n, 0.95);
}

std::optional<MedianInterval> MedianIntervalOf(std::span<const double> sample, double confidence) {
  std::optional<MedianInterval> interval =
      MedianIntervalRanks(static_cast<int>(sample.size()), confidence);
  if (!interval) return std::nullopt;
  std::vector<double> sorted(sample.begin(), sample.end());
  std::sort(sorted.begin(), sorted.end());
  interval->low = sorted[interval->lowRank - 1];
  interval->high = sorted[interval->highRank - 1];
  return interval;
}

namespace {

// The looks up to maxRepeat from first, each a quarter more than the one before, the last at
// maxRepeat.
std::vector<int> LooksFrom(int first, int maxRepeat) {
  std::vector<int> counts;
  for (int n = first; n < maxRepeat;
       n = std::max(n + 1, static_cast<int>(std::ceil(n * kLookGrowth))))
    counts.push_back(n);
  counts.push_back(maxRepeat);
  return counts;
}

// The smallest count whose interval reaches the confidence, or 0 for none up to maxRepeat.
int FirstCountWithInterval(double confidence, int maxRepeat) {
  for (int n = 1; n <= maxRepeat; ++n)
    if (MedianIntervalRanks(n, confidence)) return n;
  return 0;
}

}  // namespace

LookPlan PlanLooks(int maxRepeat) {
  // The number of looks sets each look's confidence, which sets the first count that can have
  // an interval, which sets the number of looks: the fewest looks L whose plan has at most L
  // looks (more looks only raise the confidence and so the first count).
  for (int looks = 1;; ++looks) {
    const double confidence = 1.0 - 0.05 / looks;
    const int first = FirstCountWithInterval(confidence, maxRepeat);
    if (first == 0) return {{}, confidence};
    std::vector<int> counts = LooksFrom(first, maxRepeat);
    if (static_cast<int>(counts.size()) <= looks) return {std::move(counts), confidence};
  }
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
  if (n >= kFewestForInterval) s.interval = MedianIntervalOf(sorted, 0.95);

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

namespace kv::rate {

namespace {

// The normal quantile of 0.975.
constexpr double kZ975 = 1.959963984540054;

void RequireBoth(std::span<const double> a, std::span<const double> b) {
  if (a.empty() || b.empty()) throw std::invalid_argument("a comparison with no ratings");
}

double NormalBelow(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

}  // namespace

// The count of orderings of n a's and m b's with U = u follows from the largest value: an a
// beats all m b's, a b beats none, so f(n, m, u) = f(n - 1, m, u - m) + f(n, m - 1, u). Only
// sums, so the counts (up to C(n + m, n)) keep their precision in a long double. U of n
// against m is distributed as U of m against n, so m is taken as the smaller.
std::vector<double> RankCumulative(int n, int m) {
  if (n < 0 || m < 0) throw std::invalid_argument("a negative sample size");
  if (m > n) std::swap(n, m);
  const size_t top = static_cast<size_t>(n) * m;
  // previous[j][u]: the counts for i - 1 a's and j b's.
  std::vector<std::vector<long double>> previous(m + 1, std::vector<long double>(top + 1, 0.0L));
  for (int j = 0; j <= m; ++j) previous[j][0] = 1.0L;  // no a's: U = 0
  for (int i = 1; i <= n; ++i) {
    std::vector<std::vector<long double>> current(m + 1, std::vector<long double>(top + 1, 0.0L));
    current[0][0] = 1.0L;  // no b's: U = 0
    for (int j = 1; j <= m; ++j)
      for (size_t u = 0; u <= static_cast<size_t>(i) * j; ++u)
        current[j][u] = current[j - 1][u] + (u >= static_cast<size_t>(j) ? previous[j][u - j] : 0);
    previous = std::move(current);
  }
  const std::vector<long double>& counts = previous[m];
  long double total = 0.0L;
  for (long double c : counts) total += c;
  std::vector<double> cumulative;
  long double below = 0.0L;
  for (long double c : counts) {
    below += c;
    cumulative.push_back(static_cast<double>(below / total));
  }
  return cumulative;
}

RankTest MannWhitney(std::span<const double> a, std::span<const double> b) {
  RequireBoth(a, b);
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  RankTest test;

  // U from the ranks of a among all n + m ratings, equal ratings sharing their mean rank:
  // U = (sum of a's ranks) - n (n + 1) / 2, which counts a tie one half.
  std::vector<std::pair<double, bool>> pooled;  // the rating, and whether it is one of a's
  for (double x : a) pooled.emplace_back(x, true);
  for (double y : b) pooled.emplace_back(y, false);
  std::sort(pooled.begin(), pooled.end(),
            [](const auto& l, const auto& r) { return l.first < r.first; });
  double tieSum = 0.0;  // the sum of t^3 - t over the groups of t equal values
  double rankSumA = 0.0;
  for (size_t i = 0; i < pooled.size();) {
    size_t j = i;
    int ofA = 0;
    while (j < pooled.size() && pooled[j].first == pooled[i].first) ofA += pooled[j++].second;
    const double t = static_cast<double>(j - i);
    rankSumA += ofA * (static_cast<double>(i + 1 + j) / 2.0);  // the mean of ranks i+1 to j
    tieSum += t * t * t - t;
    i = j;
  }
  test.u = rankSumA - static_cast<double>(n) * (n + 1) / 2.0;

  const double pairs = static_cast<double>(n) * m;
  if (tieSum == 0.0 && pairs <= kMostPairsForExact) {
    test.method = RankMethod::kExact;
    const std::vector<double> below = RankCumulative(n, m);
    const size_t u = static_cast<size_t>(test.u);
    // The distribution is symmetric: P(U >= u) = P(U <= n m - u).
    const double lower = below[u], upper = below[static_cast<size_t>(pairs) - u];
    test.p = std::min(1.0, 2.0 * std::min(lower, upper));
  } else {
    test.method = RankMethod::kNormal;
    const double total = n + m;
    const double variance = pairs / 12.0 * ((total + 1.0) - tieSum / (total * (total - 1.0)));
    if (variance <= 0.0) {
      test.p = 1.0;  // every rating equal: no difference to see
    } else {
      const double distance = std::max(0.0, std::fabs(test.u - pairs / 2.0) - 0.5);
      test.p = std::min(1.0, std::erfc(distance / std::sqrt(variance) / std::sqrt(2.0)));
    }
  }
  test.significant = test.p < kSignificance;
  return test;
}

std::optional<ShiftInterval> ShiftIntervalRanks(int n, int m) {
  if (n < 1 || m < 1) return std::nullopt;
  if (static_cast<int64_t>(n) * m > INT_MAX) throw std::invalid_argument("too many pairs");
  const int pairs = n * m;
  const double kTail = kSignificance / 2.0;
  ShiftInterval interval;
  int k = 0;
  double below = 0.0;  // P(U <= k - 1)
  if (pairs <= kMostPairsForExact) {
    interval.method = RankMethod::kExact;
    const std::vector<double> cumulative = RankCumulative(n, m);
    while (k < pairs && cumulative[k] <= kTail) below = cumulative[k++];
  } else {
    // P(U <= k - 1) ~ Phi((k - 1/2 - n m / 2) / sigma), with the continuity correction.
    interval.method = RankMethod::kNormal;
    const double sigma = std::sqrt(static_cast<double>(pairs) * (n + m + 1) / 12.0);
    k = static_cast<int>(std::floor(pairs / 2.0 + 0.5 - kZ975 * sigma));
    below = NormalBelow((k - 0.5 - pairs / 2.0) / sigma);
  }
  if (k < 1) return std::nullopt;
  interval.lowRank = k;
  interval.highRank = pairs + 1 - k;
  interval.confidence = 1.0 - 2.0 * below;
  return interval;
}

namespace {

// The differences a_i - b_j as a matrix sorted along both ways: a ascending down the rows, b
// descending along them, so that a row and a column never fall. Each difference is computed
// the same way wherever it is met, and a rounded subtraction keeps the order, so the counts
// below are exact.
class DifferenceMatrix {
 public:
  DifferenceMatrix(std::span<const double> a, std::span<const double> b)
      : rows_(a.begin(), a.end()), columns_(b.begin(), b.end()) {
    std::sort(rows_.begin(), rows_.end());
    std::sort(columns_.begin(), columns_.end(), std::greater<>());
  }
  size_t Rows() const { return rows_.size(); }
  size_t Columns() const { return columns_.size(); }
  double At(size_t row, size_t column) const { return rows_[row] - columns_[column]; }

  // For every row, how many of its differences lie below pivot (strict) or not above it:
  // a staircase that only moves left as the rows go down, O(n + m) in all.
  void CountBelow(double pivot, bool orEqual, std::vector<size_t>& counts) const {
    size_t column = Columns();
    for (size_t row = 0; row < Rows(); ++row) {
      while (column > 0 && (orEqual ? At(row, column - 1) > pivot : At(row, column - 1) >= pivot))
        --column;
      counts[row] = column;
    }
  }

 private:
  std::vector<double> rows_, columns_;
};

// Below this many candidates left, they are gathered and selected among directly.
constexpr uint64_t kFewCandidates = 4096;

}  // namespace

double KthDifference(std::span<const double> a, std::span<const double> b, int64_t k) {
  RequireBoth(a, b);
  const DifferenceMatrix matrix(a, b);
  const size_t n = matrix.Rows(), m = matrix.Columns();
  if (k < 1 || static_cast<uint64_t>(k) > static_cast<uint64_t>(n) * m)
    throw std::invalid_argument("no such rank among the differences");
  // The candidates of row i are its columns from low[i] to high[i]; every difference left of
  // low[i] is known to lie below the k-th, every one from high[i] on above it.
  std::vector<size_t> low(n, 0), high(n, m), below(n), notAbove(n);
  uint64_t rank = static_cast<uint64_t>(k);  // the k-th's rank among the candidates
  std::mt19937_64 random(0x4B564C48);
  for (;;) {
    uint64_t candidates = 0;
    for (size_t i = 0; i < n; ++i) candidates += high[i] - low[i];
    if (candidates <= kFewCandidates) {
      std::vector<double> left;
      for (size_t i = 0; i < n; ++i)
        for (size_t j = low[i]; j < high[i]; ++j) left.push_back(matrix.At(i, j));
      std::nth_element(left.begin(), left.begin() + static_cast<ptrdiff_t>(rank - 1), left.end());
      return left[rank - 1];
    }
    // A candidate taken at random as the pivot: each round then drops an expected fixed
    // share of them.
    uint64_t pick = std::uniform_int_distribution<uint64_t>(0, candidates - 1)(random);
    double pivot = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t inRow = high[i] - low[i];
      if (pick < inRow) {
        pivot = matrix.At(i, low[i] + static_cast<size_t>(pick));
        break;
      }
      pick -= inRow;
    }
    matrix.CountBelow(pivot, false, below);
    matrix.CountBelow(pivot, true, notAbove);
    uint64_t candidatesBelow = 0, candidatesNotAbove = 0;
    for (size_t i = 0; i < n; ++i) {
      candidatesBelow += std::clamp(below[i], low[i], high[i]) - low[i];
      candidatesNotAbove += std::clamp(notAbove[i], low[i], high[i]) - low[i];
    }
    if (rank <= candidatesBelow) {
      // The k-th lies below the pivot: everything from the pivot up goes.
      for (size_t i = 0; i < n; ++i) high[i] = std::clamp(below[i], low[i], high[i]);
    } else if (rank > candidatesNotAbove) {
      // It lies above: everything up to the pivot goes, and the rank counts on from there.
      for (size_t i = 0; i < n; ++i) low[i] = std::clamp(notAbove[i], low[i], high[i]);
      rank -= candidatesNotAbove;
    } else {
      return pivot;
    }
  }
}

Shift ShiftOf(std::span<const double> a, std::span<const double> b) {
  RequireBoth(a, b);
  const int64_t pairs = static_cast<int64_t>(a.size()) * static_cast<int64_t>(b.size());
  if (pairs > INT_MAX) throw std::invalid_argument("too many pairs of ratings to compare");
  Shift shift;
  // Hodges-Lehmann: the median of the differences, the middle one or the mean of the two.
  shift.estimate =
      pairs % 2 == 1 ? KthDifference(a, b, (pairs + 1) / 2)
                     : (KthDifference(a, b, pairs / 2) + KthDifference(a, b, pairs / 2 + 1)) / 2.0;
  if (std::optional<ShiftInterval> interval =
          ShiftIntervalRanks(static_cast<int>(a.size()), static_cast<int>(b.size()))) {
    interval->low = KthDifference(a, b, interval->lowRank);
    interval->high = KthDifference(a, b, interval->highRank);
    shift.interval = interval;
  }
  return shift;
}

}  // namespace kv::rate
