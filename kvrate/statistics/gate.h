// The gate of --fail-below and compare: a run against the spread between runs. The run's
// median is compared with the medians of the baseline's runs: with several, by the one-sided
// 95% prediction bound of a run's median from theirs (the log medians as normal, Student's t
// with k - 1 degrees of freedom); with one run the spread between runs is unknown, and it is
// taken as an assumed coefficient of variation of run medians (--run-spread, by default
// kDefaultRunSpreadPercent), with the normal quantile. A run is below its baseline when its
// median is both more than PCT% under the baseline's and under that bound.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kvrate/record/run_record.h"
#include "kvrate/statistics/compare.h"

namespace kv::rate {

// The one-sided level of the bound: a run like the baseline's lies under it with 5%.
constexpr double kGateConfidence = 0.95;
// The coefficient of variation of run medians that one baseline run is judged by, in percent:
// run medians of this machine moved this much between runs (see the method's figures).
constexpr double kDefaultRunSpreadPercent = 25.0;

// The p-quantile of Student's t distribution with df degrees of freedom (df >= 1), for p in
// (0, 1); by bisection of its distribution function, the regularized incomplete beta.
double StudentQuantile(double p, int df);
// The p-quantile of the standard normal distribution, for p in (0, 1).
double NormalQuantile(double p);

// A run's median against the medians of the runs of its baseline, and the bound of a run like
// theirs.
struct Bound {
  double runMedian = 0.0;                // the run's median, MIPS
  std::vector<double> baselineMedians;   // each baseline run's median, MIPS
  double center = 0.0;                   // their geometric mean
  double ratio = 0.0;                    // runMedian / center
  std::optional<double> observedSpread;  // the sample SD of the log medians (2 runs or more)
  double withinFloor = 0.0;              // the least spread a median of the runs' ratings has from
                                         // their spread within the runs alone
  double spread = 0.0;      // the spread used: a fraction, as a coefficient of variation
  bool assumed = false;     // one baseline run: the spread is assumed, not measured
  int degrees = 0;          // of Student's t; 0 for the normal quantile
  double quantile = 0.0;    // the one-sided 95% quantile used
  double lowerBound = 0.0;  // MIPS: a run like the baseline's lies above with 95%
  bool operator==(const Bound&) const = default;
};

// One test of a run against the runs of its baseline that rated it: by the ratings as they
// are (the rate over the wall time, as kvlite rates), and the same in processor time, each
// rating over its programs' share of a processor, where every pass's usage is known.
struct BetweenRuns : Bound {
  TestId test = TestId::kVelo16;
  std::optional<Bound> processorTime;
  bool operator==(const BetweenRuns&) const = default;
};

// A rating in processor time: the sum of its copies' MIPS each over its program's share of a
// processor (at most 1); none without the usage of every copy.
std::optional<double> ProcessorTimeMips(const Rating& rating);

// The run's median against the baseline runs' medians; none when the run or every baseline
// run lacks the test, or a median is not above 0. runSpreadPercent is --run-spread: the
// assumed spread of one baseline run, and with several the least spread taken.
std::optional<BetweenRuns> JudgeBetweenRuns(TestId test, const RunRecord& run,
                                            const std::vector<const RunRecord*>& baseline,
                                            std::optional<double> runSpreadPercent);

// --fail-below PCT: more than PCT% under the baseline and under the bound, and so also in
// processor time where that is known: a run whose programs merely had less of a processor is
// not a slower program.
bool IsBelow(const Bound& b, double percent);
bool IsBelow(const BetweenRuns& b, double percent);

// A run against its baseline, test by test.
struct Judgement {
  std::vector<BetweenRuns> tests;      // VELO*16 before VELO*32, those both sides rated
  std::vector<Uncompared> uncompared;  // the others, and why
  bool operator==(const Judgement&) const = default;
};

// The run (A) against the baseline's runs (B).
Judgement Judge(const RunRecord& run, const std::vector<const RunRecord*>& baseline,
                std::optional<double> runSpreadPercent);

// Below when either test is below.
bool IsBelow(const Judgement& judgement, double percent);

// The lines that give the decision of --fail-below, one per test and the verdict; run and
// baseline name the two sides ("this run", "the baseline").
std::string GateVerdictText(const Judgement& judgement, double percent, const std::string& run,
                            const std::string& baseline);

}  // namespace kv::rate
