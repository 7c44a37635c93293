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
  // kTiny stands in for a denominator that comes out as nearly zero, so that the next division
  // stays finite; kEpsilon is how near to 1 a factor must be for the product to count as settled.
  constexpr double kTiny = 1e-300;
  constexpr double kEpsilon = 1e-15;
  double c = 1.0, d = 1.0 - (a + b) * x / (a + 1.0);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1.0 / d;
  double h = d;
  // Each round applies two terms of the fraction, the even one and then the odd one, and
  // multiplies h by both. If the factors have not settled after 1000 rounds, h is returned as it
  // stands.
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
  // The ends are answered directly because the logs below would be infinite there.
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  // The factor is built from logs because the gamma function itself overflows a double at an
  // argument of about 172, while its log stays small.
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x));
  if (x < (a + 1.0) / (a + b + 2.0)) return front * BetaFraction(a, b, x) / a;
  // Above the limit the fraction converges slowly, so the identity I_x(a, b) = 1 - I_(1-x)(b, a)
  // moves the work to the other side of it.
  return 1.0 - front * BetaFraction(b, a, 1.0 - x) / b;
}

// P(T <= t) for Student's t with df degrees of freedom.
double StudentBelow(double t, int df) {
  const double v = df;
  // The beta function gives the probability beyond |t| on one side. At t = 0 its argument is 1 and
  // the tail 0.5; as |t| grows the argument falls towards 0 and the tail with it. By symmetry that
  // tail is already the answer for a negative t.
  const double tail = 0.5 * RegularizedBeta(v / 2.0, 0.5, v / (v + t * t));
  return t >= 0.0 ? 1.0 - tail : tail;
}

}  // namespace

double TestConfidence(int tests) { return 1.0 - kGateFalseAlarms / std::max(1, tests); }

double StudentQuantile(double p, int df) {
  // Written as a negation so that a NaN p is refused too.
  if (df < 1 || !(p > 0.0 && p < 1.0)) throw std::invalid_argument("no such t quantile");
  // With one degree of freedom the distribution is the Cauchy distribution, whose quantile has a
  // closed form: p = 0.95 gives tan(0.45 pi), about 6.31.
  if (df == 1) return std::tan(std::numbers::pi * (p - 0.5));
  double low = -1e6, high = 1e6;
  // Bisection: the quantile stays between low and high while each step halves the gap. It ends
  // when the gap is tiny relative to low, or after 200 steps.
  for (int i = 0; i < 200 && high - low > 1e-13 * std::max(1.0, std::fabs(low)); ++i) {
    const double mid = (low + high) / 2.0;
    (StudentBelow(mid, df) < p ? low : high) = mid;
  }
  return (low + high) / 2.0;
}

double NormalQuantile(double p) {
  if (!(p > 0.0 && p < 1.0)) throw std::invalid_argument("no such normal quantile");
  // No tolerance is needed here: 200 halvings of a width of 80 go far beyond the resolution of a
  // double. p = 0.95 gives about 1.645.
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

// The median of the values a test's ratings have of a condition; none where none has it.
template <class Of>
std::optional<double> MedianOf(const TestRecord& t, Of of) {
  std::vector<double> values;
  // A rating without conditions, or without this figure, is passed over and not counted as 0,
  // which would pull the median down.
  for (const Rating& r : t.ratings)
    if (r.conditions)
      if (const std::optional<double> v = of(*r.conditions)) values.push_back(*v);
  if (values.empty()) return std::nullopt;
  return Median(values);
}

// Governors that hold the frequency where it was set, so that the frequency read at the start
// is that of the passes.
bool FixedGovernor(const std::string& governor) {
  return governor == "performance" || governor == "userspace";
}

}  // namespace

// Tells runs apart by content, not by where they were read from: the same host, start and exact
// ratings in the same order. Judge uses it to drop repeats and to keep a run out of its own
// baseline.
bool SameRun(const RunRecord& a, const RunRecord& b) {
  return a.host.hostName == b.host.hostName && a.started == b.started &&
         RatingMips(a.velo16) == RatingMips(b.velo16) &&
         RatingMips(a.velo32) == RatingMips(b.velo32);
}

TestConditions ConditionsOf(const RunRecord& run, TestId test) {
  const TestRecord& t = TestOf(run, test);
  TestConditions c;
  c.othersBusy = MedianOf(t, [](const PassConditions& p) { return p.othersBusy; });
  c.stealPercent = MedianOf(t, [](const PassConditions& p) { return p.stealPercent; });
  // The run's own share is taken off, so that only the load of other work is compared: a load of
  // 9.0 with 8.0 of its own counts as 1.0. An unknown own share counts as 0.
  c.load = MedianOf(t, [](const PassConditions& p) -> std::optional<double> {
    if (!p.loadAtStart) return std::nullopt;
    return *p.loadAtStart - p.ownLoadAtStart.value_or(0.0);
  });
  // Under another governor the frequency stays empty, and ConditionDifferences then does not
  // compare it.
  if (FixedGovernor(run.host.governor)) c.frequencyMhz = run.host.frequencyMhz;
  c.maxFrequencyMhz = run.host.maxFrequencyMhz;
  c.governor = run.host.governor;
  return c;
}

// Lists what differs by more than its limit, in either direction. The last field of each entry
// tells whether the difference slows a rather than b; Judge passes the run as a and leaves a
// baseline run out only for such entries. A figure missing on either side gives no entry.
std::vector<ConditionDifference> ConditionDifferences(const TestConditions& a,
                                                      const TestConditions& b) {
  using Kind = ConditionDifference::Kind;
  std::vector<ConditionDifference> differences;
  // A figure that slows the run as it grows.
  const auto more = [&](Kind kind, const std::optional<double>& x, const std::optional<double>& y,
                        double alike) {
    if (x && y && std::fabs(*x - *y) > alike)
      differences.push_back({kind, *x, *y, "", "", *x > *y});
  };
  // A frequency, which slows it as it falls.
  const auto frequency = [&](Kind kind, const std::optional<double>& x,
                             const std::optional<double>& y, double alike) {
    // The limit is relative here, not absolute: 3000 against 3200 MHz is a ratio of 0.9375, so a
    // difference of 0.0625. The test of y comes before the division by it.
    if (x && y && *y > 0.0 && std::fabs(*x / *y - 1.0) > alike)
      differences.push_back({kind, *x, *y, "", "", *x < *y});
  };
  more(Kind::kOthersBusy, a.othersBusy, b.othersBusy, kAlikeOthersBusy);
  more(Kind::kSteal, a.stealPercent, b.stealPercent, kAlikeStealPoints);
  more(Kind::kLoad, a.load, b.load, kAlikeLoad);
  frequency(Kind::kFrequency, a.frequencyMhz, b.frequencyMhz, kAlikeFrequency);
  frequency(Kind::kMaxFrequency, a.maxFrequencyMhz, b.maxFrequencyMhz, kAlikeMaxFrequency);
  // Names cannot be ranked as figures can, so a different governor counts against the run
  // whichever side has which.
  if (!a.governor.empty() && !b.governor.empty() && a.governor != b.governor)
    differences.push_back({Kind::kGovernor, 0.0, 0.0, a.governor, b.governor, true});
  return differences;
}

namespace {

// How a condition's figures read: its name, decimals and unit.
struct FigureForm {
  const char* name;
  int decimals;
  const char* unit;
};

FigureForm FormOf(ConditionDifference::Kind kind) {
  using Kind = ConditionDifference::Kind;
  switch (kind) {
    case Kind::kOthersBusy:
      return {"other processors busy", 1, ""};
    case Kind::kSteal:
      return {"steal", 1, "%"};
    case Kind::kLoad:
      return {"load", 1, ""};
    case Kind::kFrequency:
      return {"frequency", 0, " MHz"};
    case Kind::kMaxFrequency:
      return {"highest frequency", 0, " MHz"};
    // DifferenceText words a governor by its two names and never asks for this form; the return
    // after the switch gives the function a value on every path.
    case Kind::kGovernor:
      break;
  }
  return {"governor", 0, ""};
}

std::string FigureText(ConditionDifference::Kind kind, double value) {
  const FigureForm f = FormOf(kind);
  return Fixed(value, f.decimals) + f.unit;
}

}  // namespace

std::string DifferenceText(const ConditionDifference& d) {
  if (d.kind == ConditionDifference::Kind::kGovernor)
    return "governor " + Printable(d.governorA) + " against " + Printable(d.governorB);
  return std::string(FormOf(d.kind).name) + " " + FigureText(d.kind, d.a) + " against " +
         FigureText(d.kind, d.b);
}

namespace {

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
  // Every median let through can be divided by and has a finite log, which BoundOf needs. The
  // negation stops NaN as well.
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
    // One rating without the figure voids the whole set, because a median of the remaining ones
    // would describe other passes than the wall-clock median does. A test with no ratings gives an
    // empty list instead, which FiguresOf turns into none.
    if (!mips) return std::nullopt;
    ratings.push_back(*mips);
  }
  return ratings;
}

// The spread that a median of count ratings with a coefficient of variation has from that
// alone: sqrt(pi / 2) times the spread of one rating over the root of their count, as for a
// normal sample.
double MedianSpread(double variation, int count) {
  // A variation of 0.01 over 9 ratings gives 1.2533 x 0.01 / 3, about 0.0042.
  return std::sqrt(std::numbers::pi / 2.0) * variation / std::sqrt(static_cast<double>(count));
}

// The bound of the run's median from the baseline runs' medians; none when a median is missing.
std::optional<Bound> BoundOf(const RunFigures& a, const std::vector<RunFigures>& baseline,
                             std::optional<double> runSpreadPercent, double confidence) {
  Bound b;
  b.confidence = confidence;
  b.runMedian = a.median;
  std::vector<double> logs;
  // The floor is the largest spread that the ratings within any one of these runs would give its
  // median. A run with a single rating has no variation and adds nothing to it.
  double floor = a.variation ? MedianSpread(*a.variation, a.count) : 0.0;
  for (const RunFigures& f : baseline) {
    b.baselineMedians.push_back(f.median);
    logs.push_back(std::log(f.median));
    if (f.variation) floor = std::max(floor, MedianSpread(*f.variation, f.count));
  }
  const int k = static_cast<int>(logs.size());
  if (k == 0) return std::nullopt;
  // Averaging the logs makes the center a geometric mean, so medians of 100 and 121 give 110.
  // Spreads of logs are then relative ones, 0.01 being about 1%.
  double mean = 0.0;
  for (double l : logs) mean += l / k;
  b.center = std::exp(mean);
  b.ratio = b.runMedian / b.center;
  b.withinFloor = floor;
  // The caller's spread is a percentage and everything here a fraction. With several baseline runs
  // it is a lower limit on the observed spread; with one it takes the place of the default.
  const double least = runSpreadPercent ? *runSpreadPercent / 100.0 : 0.0;
  // One run shows no spread and leaves no degrees of freedom, so a spread is assumed and the
  // normal quantile used. With a center of 100, a spread of 0.02 and a confidence of 0.95 the
  // bound is 100 x exp(-1.645 x 0.02 x 1.414), about 95.5. VerdictOf reads the assumed mark.
  if (k == 1) {
    b.assumed = true;
    b.spread = std::max(runSpreadPercent.value_or(kDefaultRunSpreadPercent) / 100.0, floor);
    b.quantile = NormalQuantile(confidence);
    // The run and the baseline run each vary by the spread.
    b.lowerBound = b.center * std::exp(-b.quantile * b.spread * std::numbers::sqrt2);
    return b;
  }
  double squares = 0.0;
  for (double l : logs) squares += (l - mean) * (l - mean);
  b.observedSpread = std::sqrt(squares / (k - 1));
  // The largest of the three wins, so that a few baseline medians that happen to lie close
  // together do not make the bound too tight: 0.001 observed with a floor of 0.004 counts as
  // 0.004.
  b.spread = std::max({*b.observedSpread, floor, least});
  b.degrees = k - 1;
  b.quantile = StudentQuantile(confidence, b.degrees);
  // The root joins the variation of the new run, 1, with that of the mean of k runs, 1 / k. With
  // four runs, a center of 100, a spread of 0.01 and a confidence of 0.95, the quantile for 3
  // degrees is 2.353 and the bound 100 x exp(-2.353 x 0.01 x 1.118), about 97.4.
  b.lowerBound = b.center * std::exp(-b.quantile * b.spread * std::sqrt(1.0 + 1.0 / k));
  return b;
}

// The bound of one kind of ratings; none where the run or every baseline run lacks them.
std::optional<Bound> BoundOfKind(TestId test, const RunRecord& run,
                                 const std::vector<const RunRecord*>& baseline,
                                 std::optional<double> runSpreadPercent, double confidence,
                                 bool processorTime) {
  const std::optional<std::vector<double>> own = RatingsOf(TestOf(run, test), processorTime);
  const std::optional<RunFigures> a = own ? FiguresOf(*own) : std::nullopt;
  if (!a) return std::nullopt;
  std::vector<RunFigures> figures;
  for (const RunRecord* r : baseline) {
    const std::optional<std::vector<double>> theirs = RatingsOf(TestOf(*r, test), processorTime);
    const std::optional<RunFigures> f = theirs ? FiguresOf(*theirs) : std::nullopt;
    // In processor time every baseline run must have it, so that both bounds are of one set.
    if (!f && processorTime) return std::nullopt;
    // On wall-clock ratings a baseline run without usable figures is just passed over, and k
    // shrinks by one.
    if (f) figures.push_back(*f);
  }
  return BoundOf(*a, figures, runSpreadPercent, confidence);
}

}  // namespace

// Works on logs as BoundOf does, so each median must be above 0. Medians of 100 and 121 give a
// center of 110 and a spread of about 0.135; a single median has a center but no spread.
std::optional<EarlierRuns> EarlierRunsOf(const std::vector<double>& medians) {
  if (medians.empty()) return std::nullopt;
  const int k = static_cast<int>(medians.size());
  double mean = 0.0;
  for (double m : medians) mean += std::log(m) / k;
  EarlierRuns e;
  e.runs = k;
  e.center = std::exp(mean);
  if (k >= 2) {
    double squares = 0.0;
    for (double m : medians) squares += (std::log(m) - mean) * (std::log(m) - mean);
    e.spread = std::sqrt(squares / (k - 1));
  }
  return e;
}

// Estimates the rating the copies would have reached with a full processor each. Every copy must
// have a share above 0, since the sum stands for all of them together.
std::optional<double> ProcessorTimeMips(const Rating& rating) {
  if (rating.copies.empty()) return std::nullopt;
  double sum = 0.0;
  for (const CopyPass& c : rating.copies) {
    const std::optional<double> share = ProcessorShare(c);
    if (!share || !(*share > 0.0)) return std::nullopt;
    // A share above 1 is taken as 1, so the correction never lowers a rating. Copies with 900 MIPS
    // at 0.9 and 1000 MIPS at 1.02 add up to 1000 + 1000 = 2000.
    sum += static_cast<double>(c.mips) / std::min(1.0, *share);
  }
  return sum;
}

std::optional<BetweenRuns> JudgeBetweenRuns(TestId test, const RunRecord& run,
                                            const std::vector<const RunRecord*>& baseline,
                                            std::optional<double> runSpreadPercent,
                                            double confidence) {
  const std::optional<Bound> wall =
      BoundOfKind(test, run, baseline, runSpreadPercent, confidence, false);
  if (!wall) return std::nullopt;
  BetweenRuns b;
  // Fills the Bound part of the result with the wall-clock figures. Judge adds the fields about
  // conditions afterwards, and VerdictOf needs noLikeRun among them.
  static_cast<Bound&>(b) = *wall;
  b.test = test;
  b.processorTime = BoundOfKind(test, run, baseline, runSpreadPercent, confidence, true);
  return b;
}

bool IsBelow(const Bound& b, double percent) {
  // Both must hold: slower than allowed, and under the bound. With 3 percent allowed, a center of
  // 100 and a bound of 95, a median of 96 is slower than allowed but still within the spread, so
  // the answer is no.
  return b.ratio < 1.0 - percent / 100.0 && b.runMedian < b.lowerBound;
}

// The order of the checks matters. A run within the allowed percentage passes whatever its
// conditions were. Unlike conditions come before the bound, because that bound was then made from
// runs that are no fair measure.
Verdict VerdictOf(const BetweenRuns& b, double percent) {
  if (!(b.ratio < 1.0 - percent / 100.0)) return Verdict::kWithin;
  if (b.noLikeRun) return Verdict::kCannotTellConditions;
  // The cast selects the overload for Bound. Without it the call would go to the overload for
  // BetweenRuns, which calls VerdictOf again, without end.
  if (!IsBelow(static_cast<const Bound&>(b), percent))
    return b.assumed ? Verdict::kCannotTellOneRun : Verdict::kWithinSpread;
  // Processor time can only take back a verdict of below, never cause one; where it is absent, the
  // wall clock decides alone.
  if (b.processorTime && !IsBelow(*b.processorTime, percent)) return Verdict::kNotInProcessorTime;
  return Verdict::kBelow;
}

bool IsBelow(const BetweenRuns& b, double percent) {
  return VerdictOf(b, percent) == Verdict::kBelow;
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

// A baseline run with its place in the baseline given.
struct Placed {
  // Points into the caller's runs, which must outlive the call to Judge. The place is the index in
  // the baseline as given, repeats included, so that the caller can name the run.
  const RunRecord* run;
  size_t place;
};

}  // namespace

// Works in three stages: it drops repeated runs, finds the tests that both sides can be judged on,
// and then bounds each test. The last stage has to wait for the second, because the confidence
// depends on how many tests remain. The baseline pointers are dereferenced unchecked and must not
// be null.
Judgement Judge(const RunRecord& run, const std::vector<const RunRecord*>& baseline,
                std::optional<double> runSpreadPercent) {
  Judgement judgement;
  // Each run once, whatever it was read from; the run judged is not its own baseline.
  std::vector<Placed> distinct;
  for (size_t i = 0; i < baseline.size(); ++i) {
    if (SameRun(run, *baseline[i])) {
      // -1 marks a repeat of the judged run itself; other repeats carry the place of the first
      // copy. A baseline of X, the run, X gives {1, -1} and {2, 0}.
      judgement.repeats.push_back({i, -1});
      continue;
    }
    const auto earlier = std::find_if(distinct.begin(), distinct.end(), [&](const Placed& p) {
      return SameRun(*p.run, *baseline[i]);
    });
    if (earlier != distinct.end())
      judgement.repeats.push_back({i, static_cast<int>(earlier->place)});
    else
      distinct.push_back({baseline[i], i});
  }
  // The tests both sides rated, and what each baseline run rated.
  struct ToJudge {
    TestId test;
    std::vector<Placed> rated;
  };
  std::vector<ToJudge> toJudge;
  for (TestId id : {TestId::kVelo16, TestId::kVelo32}) {
    std::optional<std::string> why = Unjudgeable(TestOf(run, id), "A");
    std::vector<Placed> rated;
    std::optional<std::string> baselineWhy;
    for (const Placed& p : distinct) {
      // A baseline run that lacks the test does not stop it. Only the first such reason is kept,
      // and it is used only when no baseline run is left for the test.
      const std::optional<std::string> no = Unjudgeable(TestOf(*p.run, id), "B");
      if (no)
        baselineWhy = baselineWhy.value_or(*no);
      else
        rated.push_back(p);
    }
    if (!why && rated.empty())
      why = baselineWhy.value_or(
          distinct.empty() && !baseline.empty() ? "B holds no run but A itself" : "not rated in B");
    if (why)
      judgement.uncompared.push_back({id, *why});
    else
      toJudge.push_back({id, std::move(rated)});
  }
  judgement.confidence = TestConfidence(static_cast<int>(toJudge.size()));
  for (const ToJudge& j : toJudge) {
    const TestConditions own = ConditionsOf(run, j.test);
    std::vector<const RunRecord*> like, all;
    std::vector<LeftOut> leftOut, differing;
    for (const Placed& p : j.rated) {
      all.push_back(p.run);
      const std::vector<ConditionDifference> d =
          ConditionDifferences(own, ConditionsOf(*p.run, j.test));
      // Every difference is recorded in differing, but only one that slows the judged run moves a
      // baseline run to leftOut. A baseline run that itself had the worse conditions stays in
      // like.
      if (!d.empty()) differing.push_back({p.place, d});
      if (std::any_of(d.begin(), d.end(),
                      [](const ConditionDifference& c) { return c.againstRun; }))
        leftOut.push_back({p.place, d});
      else
        like.push_back(p.run);
    }
    // When no run is alike, all rated ones are used, so that a ratio can still be reported;
    // noLikeRun then keeps VerdictOf from calling the run below.
    std::optional<BetweenRuns> b = JudgeBetweenRuns(j.test, run, like.empty() ? all : like,
                                                    runSpreadPercent, judgement.confidence);
    if (!b) continue;
    b->leftOut = std::move(leftOut);
    b->noLikeRun = like.empty();
    b->differing = std::move(differing);
    judgement.tests.push_back(std::move(*b));
  }
  return judgement;
}

// Below outranks cannot tell, which outranks not below: one test that is below settles the outcome
// at once, while an undecided one is only noted, as a later test may still be below.
Outcome OutcomeOf(const Judgement& judgement, double percent) {
  Outcome outcome = Outcome::kNotBelow;
  for (const BetweenRuns& b : judgement.tests) {
    const Verdict v = VerdictOf(b, percent);
    if (v == Verdict::kBelow) return Outcome::kBelow;
    if (v == Verdict::kCannotTellOneRun || v == Verdict::kCannotTellConditions)
      outcome = Outcome::kCannotTell;
  }
  return outcome;
}

bool IsBelow(const Judgement& judgement, double percent) {
  return OutcomeOf(judgement, percent) == Outcome::kBelow;
}

namespace {

// The conditions that left every baseline run out, each kind once: the run's figure against
// the baseline runs' ("other processors busy 12.1 against 2.0 to 2.4").
std::string LeftOutText(const std::vector<LeftOut>& leftOut) {
  using Kind = ConditionDifference::Kind;
  std::string text;
  for (Kind kind : {Kind::kOthersBusy, Kind::kSteal, Kind::kLoad, Kind::kFrequency,
                    Kind::kMaxFrequency, Kind::kGovernor}) {
    // These hold the entries with the smallest and the largest baseline figure of this kind.
    // Governor entries all carry 0 as their figure, so the first one stays and its name is the one
    // printed.
    std::optional<ConditionDifference> low, high;
    for (const LeftOut& l : leftOut)
      for (const ConditionDifference& d : l.differences) {
        if (d.kind != kind || !d.againstRun) continue;
        if (!low || d.b < low->b) low = d;
        if (!high || d.b > high->b) high = d;
      }
    if (!low) continue;
    // The smallest entry gives "other processors busy 12.1 against 2.0", and a larger one adds "
    // to 2.4".
    std::string part = DifferenceText(*low);
    if (kind != Kind::kGovernor && high->b != low->b) part += " to " + FigureText(kind, high->b);
    text += (text.empty() ? "" : ", ") + part;
  }
  return text;
}

}  // namespace

std::string GateVerdictText(const Judgement& judgement, double percent, const std::string& run,
                            const std::string& baseline) {
  const std::string allowed = Shortest(percent) + "%";
  const std::string option = "(--fail-below " + Shortest(percent) + ")";
  if (judgement.tests.empty())
    return "No test was rated in both " + run + " and " + baseline + ": nothing to judge " +
           option + ".\n";
  std::string text;
  // Set by any test that failed for want of a second baseline run; it selects the wording of the
  // closing sentence, also when another test could not be told because of its conditions.
  bool oneRun = false;
  for (const BetweenRuns& b : judgement.tests) {
    std::string line = std::string(TestName(b.test)) + ": " + run + " is ";
    if (b.ratio == 1.0) {
      line += "as fast as " + baseline;
    } else {
      line += Fixed(std::fabs(b.ratio - 1.0) * 100.0, 2) + "% " +
              (b.ratio > 1.0 ? "faster" : "slower") + " than " + baseline;
    }
    const std::string more = ", more than " + allowed;
    switch (VerdictOf(b, percent)) {
      case Verdict::kWithin:
        if (b.ratio < 1.0) line += ", within " + allowed;
        break;
      case Verdict::kWithinSpread:
        line += more + ", but within the spread between runs";
        break;
      case Verdict::kBelow:
        line += more + ", and under what a run like " + baseline + "'s reaches with " +
                LevelPercent(b.confidence) + ": below " + baseline;
        break;
      case Verdict::kNotInProcessorTime:
        line += more + ", and under what a run like " + baseline +
                "'s reaches, but not in processor time: its programs had less of a processor";
        break;
      case Verdict::kCannotTellOneRun:
        oneRun = true;
        // The spread is a fraction; the rounding turns it into a percentage with at most two
        // decimals: 0.01234 becomes 123, then 1.23.
        line += more + ", but one run cannot show the spread between runs, taken as " +
                Shortest(std::round(b.spread * 1e4) / 100.0) +
                "%: cannot tell from one baseline run";
        break;
      case Verdict::kCannotTellConditions:
        line += more + ", but no baseline run ran under conditions like " + run + "'s (" +
                LeftOutText(b.leftOut) + "): cannot tell";
        break;
    }
    text += Wrapped("", line, 80) + "\n";
  }
  // The closing line speaks for all tests together and comes from OutcomeOf, so the text and the
  // decision cannot disagree.
  switch (OutcomeOf(judgement, percent)) {
    case Outcome::kBelow:
      text += "Below " + baseline + " " + option + ".\n";
      break;
    case Outcome::kNotBelow:
      text += "Not below " + baseline + " " + option + ".\n";
      break;
    case Outcome::kCannotTell:
      text += Wrapped("",
                      std::string(oneRun ? "Cannot tell from one baseline run" : "Cannot tell") +
                          " whether " + run + " is below " + baseline + " " + option + ".",
                      80) +
              "\n";
      break;
  }
  return text;
}

}  // namespace kv::rate
