// The gate between runs: quantiles, the prediction bound and the decision.
#include "kvrate/statistics/gate.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "kvrate/reports/text_format.h"

namespace kv::rate {

namespace {

// The continued fraction of the incomplete beta function (modified Lentz), for x below
// (a + 1) / (a + b + 2), where it converges fast.
double BetaFraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300;
  constexpr double kEpsilon = 1e-15;
  double c = 1.0, d = 1.0 - (a + b) * x / (a + 1.0);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= 1000; ++m) {
    const double m2 = 2.0 * m;
    double step = m * (b - m) * x / ((a + m2 - 1.0) * (a + m2));
    d = 1.0 + step * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + step / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    h *= d * c;
    step = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0));
    d = 1.0 + step * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + step / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) < kEpsilon) break;
  }
  return h;
}

// The regularized incomplete beta function I_x(a, b).
double RegularizedBeta(double a, double b, double x) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x));
  if (x < (a + 1.0) / (a + b + 2.0)) return front * BetaFraction(a, b, x) / a;
  return 1.0 - front * BetaFraction(b, a, 1.0 - x) / b;
}

// P(T <= t) for Student's t with df degrees of freedom.
double StudentBelow(double t, int df) {
  const double v = df;
  const double tail = 0.5 * RegularizedBeta(v / 2.0, 0.5, v / (v + t * t));
  return t >= 0.0 ? 1.0 - tail : tail;
}

}  // namespace

double StudentQuantile(double p, int df) {
  if (df < 1 || !(p > 0.0 && p < 1.0)) throw std::invalid_argument("no such t quantile");
  if (df == 1) return std::tan(std::numbers::pi * (p - 0.5));
  double low = -1e6, high = 1e6;
  for (int i = 0; i < 200 && high - low > 1e-13 * std::max(1.0, std::fabs(low)); ++i) {
    const double mid = (low + high) / 2.0;
    (StudentBelow(mid, df) < p ? low : high) = mid;
  }
  return (low + high) / 2.0;
}

double NormalQuantile(double p) {
  if (!(p > 0.0 && p < 1.0)) throw std::invalid_argument("no such normal quantile");
  double low = -40.0, high = 40.0;
  for (int i = 0; i < 200; ++i) {
    const double mid = (low + high) / 2.0;
    (0.5 * std::erfc(-mid / std::numbers::sqrt2) < p ? low : high) = mid;
  }
  return (low + high) / 2.0;
}

namespace {

const TestRecord& TestOf(const RunRecord& run, TestId test) {
  return test == TestId::kVelo16 ? run.velo16 : run.velo32;
}

// The median of a run's ratings and their coefficient of variation; none for a test without
// ratings or with a median not above 0.
struct RunFigures {
  double median;
  std::optional<double> variation;
  int count;
};

std::optional<RunFigures> FiguresOf(const std::vector<double>& ratings) {
  if (ratings.empty()) return std::nullopt;
  const Summary s = Summarize(ratings);
  if (!(s.median > 0.0) || !std::isfinite(s.median)) return std::nullopt;
  return RunFigures{s.median, s.variation, s.count};
}

// The ratings of a run's test as they are, or in processor time (none unless every rating has
// it).
std::optional<std::vector<double>> RatingsOf(const TestRecord& t, bool processorTime) {
  std::vector<double> ratings;
  for (const Rating& r : t.ratings) {
    if (!processorTime) {
      ratings.push_back(r.mips);
      continue;
    }
    const std::optional<double> mips = ProcessorTimeMips(r);
    if (!mips) return std::nullopt;
    ratings.push_back(*mips);
  }
  return ratings;
}

// The spread that a median of count ratings with a coefficient of variation has from that
// alone: sqrt(pi / 2) times the spread of one rating over the root of their count, as for a
// normal sample.
double MedianSpread(double variation, int count) {
  return std::sqrt(std::numbers::pi / 2.0) * variation / std::sqrt(static_cast<double>(count));
}

// The bound of the run's median from the baseline runs' medians; none when a median is missing.
std::optional<Bound> BoundOf(const RunFigures& a, const std::vector<RunFigures>& baseline,
                             std::optional<double> runSpreadPercent) {
  Bound b;
  b.runMedian = a.median;
  std::vector<double> logs;
  double floor = a.variation ? MedianSpread(*a.variation, a.count) : 0.0;
  for (const RunFigures& f : baseline) {
    b.baselineMedians.push_back(f.median);
    logs.push_back(std::log(f.median));
    if (f.variation) floor = std::max(floor, MedianSpread(*f.variation, f.count));
  }
  const int k = static_cast<int>(logs.size());
  if (k == 0) return std::nullopt;
  double mean = 0.0;
  for (double l : logs) mean += l / k;
  b.center = std::exp(mean);
  b.ratio = b.runMedian / b.center;
  b.withinFloor = floor;
  const double least = runSpreadPercent ? *runSpreadPercent / 100.0 : 0.0;
  if (k == 1) {
    b.assumed = true;
    b.spread = std::max(runSpreadPercent.value_or(kDefaultRunSpreadPercent) / 100.0, floor);
    b.quantile = NormalQuantile(kGateConfidence);
    // The run and the baseline run each vary by the spread.
    b.lowerBound = b.center * std::exp(-b.quantile * b.spread * std::numbers::sqrt2);
    return b;
  }
  double squares = 0.0;
  for (double l : logs) squares += (l - mean) * (l - mean);
  b.observedSpread = std::sqrt(squares / (k - 1));
  b.spread = std::max({*b.observedSpread, floor, least});
  b.degrees = k - 1;
  b.quantile = StudentQuantile(kGateConfidence, b.degrees);
  b.lowerBound = b.center * std::exp(-b.quantile * b.spread * std::sqrt(1.0 + 1.0 / k));
  return b;
}

// The bound of one kind of ratings; none where the run or every baseline run lacks them.
std::optional<Bound> BoundOfKind(TestId test, const RunRecord& run,
                                 const std::vector<const RunRecord*>& baseline,
                                 std::optional<double> runSpreadPercent, bool processorTime) {
  const std::optional<std::vector<double>> own = RatingsOf(TestOf(run, test), processorTime);
  const std::optional<RunFigures> a = own ? FiguresOf(*own) : std::nullopt;
  if (!a) return std::nullopt;
  std::vector<RunFigures> figures;
  for (const RunRecord* r : baseline) {
    const std::optional<std::vector<double>> theirs = RatingsOf(TestOf(*r, test), processorTime);
    const std::optional<RunFigures> f = theirs ? FiguresOf(*theirs) : std::nullopt;
    // In processor time every baseline run must have it, so that both bounds are of one set.
    if (!f && processorTime) return std::nullopt;
    if (f) figures.push_back(*f);
  }
  return BoundOf(*a, figures, runSpreadPercent);
}

}  // namespace

std::optional<double> ProcessorTimeMips(const Rating& rating) {
  if (rating.copies.empty()) return std::nullopt;
  double sum = 0.0;
  for (const CopyPass& c : rating.copies) {
    const std::optional<double> share = ProcessorShare(c);
    if (!share || !(*share > 0.0)) return std::nullopt;
    sum += static_cast<double>(c.mips) / std::min(1.0, *share);
  }
  return sum;
}

std::optional<BetweenRuns> JudgeBetweenRuns(TestId test, const RunRecord& run,
                                            const std::vector<const RunRecord*>& baseline,
                                            std::optional<double> runSpreadPercent) {
  const std::optional<Bound> wall = BoundOfKind(test, run, baseline, runSpreadPercent, false);
  if (!wall) return std::nullopt;
  BetweenRuns b;
  static_cast<Bound&>(b) = *wall;
  b.test = test;
  b.processorTime = BoundOfKind(test, run, baseline, runSpreadPercent, true);
  return b;
}

bool IsBelow(const Bound& b, double percent) {
  return b.ratio < 1.0 - percent / 100.0 && b.runMedian < b.lowerBound;
}

bool IsBelow(const BetweenRuns& b, double percent) {
  return IsBelow(static_cast<const Bound&>(b), percent) &&
         (!b.processorTime || IsBelow(*b.processorTime, percent));
}

namespace {

// Why a test of a side cannot be judged, or nothing.
std::optional<std::string> Unjudgeable(const TestRecord& t, const std::string& side) {
  if (t.ratings.empty()) {
    std::string why = "not rated in " + side;
    if (t.missing) why += ": " + Explain(t.test, *t.missing);
    return why;
  }
  for (const Rating& r : t.ratings)
    if (!(r.mips > 0.0f) || !std::isfinite(r.mips))
      return "a rating in " + side + " is not above 0";
  return std::nullopt;
}

}  // namespace

Judgement Judge(const RunRecord& run, const std::vector<const RunRecord*>& baseline,
                std::optional<double> runSpreadPercent) {
  Judgement judgement;
  for (TestId id : {TestId::kVelo16, TestId::kVelo32}) {
    std::optional<std::string> why = Unjudgeable(TestOf(run, id), "A");
    std::vector<const RunRecord*> rated;
    std::optional<std::string> baselineWhy;
    for (const RunRecord* r : baseline) {
      const std::optional<std::string> no = Unjudgeable(TestOf(*r, id), "B");
      if (no)
        baselineWhy = baselineWhy.value_or(*no);
      else
        rated.push_back(r);
    }
    if (!why && rated.empty()) why = baselineWhy.value_or("not rated in B");
    if (why) {
      judgement.uncompared.push_back({id, *why});
      continue;
    }
    if (std::optional<BetweenRuns> b = JudgeBetweenRuns(id, run, rated, runSpreadPercent))
      judgement.tests.push_back(std::move(*b));
  }
  return judgement;
}

bool IsBelow(const Judgement& judgement, double percent) {
  for (const BetweenRuns& b : judgement.tests)
    if (IsBelow(b, percent)) return true;
  return false;
}

std::string GateVerdictText(const Judgement& judgement, double percent, const std::string& run,
                            const std::string& baseline) {
  const std::string allowed = Shortest(percent) + "%";
  const std::string option = "(--fail-below " + Shortest(percent) + ")";
  if (judgement.tests.empty())
    return "No test was rated in both " + run + " and " + baseline + ": nothing to judge " +
           option + ".\n";
  std::string text;
  for (const BetweenRuns& b : judgement.tests) {
    std::string line = std::string(TestName(b.test)) + ": " + run + " is ";
    if (b.ratio == 1.0) {
      line += "as fast as " + baseline;
    } else {
      line += Fixed(std::fabs(b.ratio - 1.0) * 100.0, 2) + "% " +
              (b.ratio > 1.0 ? "faster" : "slower") + " than " + baseline;
    }
    const bool beyond = b.ratio < 1.0 - percent / 100.0;
    const bool under = b.runMedian < b.lowerBound;
    if (IsBelow(b, percent))
      line += ", more than " + allowed + ", and under what a run like " + baseline +
              "'s reaches with 95%: below " + baseline;
    else if (beyond && under)
      line += ", more than " + allowed + ", and under what a run like " + baseline +
              "'s reaches, but not in processor time: its programs had less of a processor";
    else if (beyond)
      line += ", more than " + allowed + ", but within the spread between runs";
    else if (b.ratio < 1.0)
      line += ", within " + allowed;
    text += Wrapped("", line, 80) + "\n";
  }
  text += std::string(IsBelow(judgement, percent) ? "Below " : "Not below ") + baseline + " " +
          option + ".\n";
  return text;
}

}  // namespace kv::rate
