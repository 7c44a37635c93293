// The gate of --fail-below and compare: a run against the spread between runs. The run's
// median is compared with the medians of the baseline's runs: with several, by the one-sided
// prediction bound of a run's median from theirs (the log medians as normal, Student's t with
// k - 1 degrees of freedom); with one run the spread between runs is unknown, and it is taken
// as an assumed coefficient of variation of run medians (--run-spread, by default
// kDefaultRunSpreadPercent), with the normal quantile. A run is below its baseline when its
// median is both more than PCT% under the baseline's and under that bound. Each of the m tests
// judged has its bound at 1 - 5%/m, so that a run like the baseline's is called below by any
// of them with at most 5%. Baseline runs count once each, by what they are (host, start and
// ratings); a baseline run that ran under conditions that would slow this run less (fewer
// other processors busy, less steal, a lower load, another frequency) is not one to judge it
// by, and where none is left, or the spread of one run is only assumed, the gate says that it
// cannot tell rather than that the run is not below.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvrate/record/run_record.h"
#include "kvrate/statistics/compare.h"

namespace kv::rate {

// The chance that the gate calls a run like the baseline's below, for the whole comparison:
// every test judged together.
constexpr double kGateFalseAlarms = 0.05;
// The coefficient of variation of run medians that one baseline run is judged by, in percent:
// run medians of this machine moved this much between runs (see the method's figures).
constexpr double kDefaultRunSpreadPercent = 25.0;

// The one-sided level of each test's bound when tests tests are judged: 1 - 5%/tests
// (Bonferroni), 97.5% for both tests, 95% for one.
double TestConfidence(int tests);

// The p-quantile of Student's t distribution with df degrees of freedom (df >= 1), for p in
// (0, 1); by bisection of its distribution function, the regularized incomplete beta.
double StudentQuantile(double p, int df);
// The p-quantile of the standard normal distribution, for p in (0, 1).
double NormalQuantile(double p);

// Whether two records are the same run, whatever files or ids they were read from: the same
// host, start time and ratings of both tests.
bool SameRun(const RunRecord& a, const RunRecord& b);

// What the machine was doing beside a test's passes, as the record tells it: the medians over
// the test's ratings, and the host's frequency at the run's start. None where not recorded.
struct TestConditions {
  std::optional<double> othersBusy;    // other processors busy, in processors
  std::optional<double> stealPercent;  // steal of the passes' processors
  std::optional<double> load;          // the load average at the start, less kvrate's own
  std::optional<double> frequencyMhz;  // the current frequency, where a fixed governor holds it
  std::optional<double> maxFrequencyMhz;
  std::string governor;  // "" where none
  bool operator==(const TestConditions&) const = default;
};
TestConditions ConditionsOf(const RunRecord& run, TestId test);

// How far two runs' conditions may lie apart and still be alike: processors busy beside the
// passes and the load average by 2 (each costs a share of a run's speed on a machine of shared
// cores), steal by 2 points, the current frequency under a fixed governor by 5%, the highest
// frequency by 1%; the governor must be the same.
constexpr double kAlikeOthersBusy = 2.0;
constexpr double kAlikeLoad = 2.0;
constexpr double kAlikeStealPoints = 2.0;
constexpr double kAlikeFrequency = 0.05;
constexpr double kAlikeMaxFrequency = 0.01;

// One way in which the run's conditions (a) and a baseline run's (b) differ beyond alike.
struct ConditionDifference {
  enum class Kind { kOthersBusy, kSteal, kLoad, kFrequency, kMaxFrequency, kGovernor };
  Kind kind = Kind::kOthersBusy;
  double a = 0.0, b = 0.0;  // the figures; 0 for the governor
  std::string governorA, governorB;
  // Whether the difference may slow the run against the baseline run (more busy beside it,
  // more steal, a lower frequency, another governor): a baseline run it would not slow as
  // much says nothing of this run, one that ran under worse conditions is a cautious measure.
  bool againstRun = false;
  bool operator==(const ConditionDifference&) const = default;
};

// The differences of b from a beyond alike, in the order of Kind; empty where they are alike or
// not both recorded.
std::vector<ConditionDifference> ConditionDifferences(const TestConditions& a,
                                                      const TestConditions& b);

// "other processors busy 12.1 against 2.0", "governor powersave against performance".
std::string DifferenceText(const ConditionDifference& d);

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
  double spread = 0.0;       // the spread used: a fraction, as a coefficient of variation
  bool assumed = false;      // one baseline run: the spread is assumed, not measured
  int degrees = 0;           // of Student's t; 0 for the normal quantile
  double confidence = 0.95;  // the one-sided level of the bound
  double quantile = 0.0;     // its quantile
  double lowerBound = 0.0;   // MIPS: a run like the baseline's lies above with confidence
  bool operator==(const Bound&) const = default;
};

// A baseline run left out of a test's judgement, by its place in the baseline given, and how
// its conditions differed from the run's.
struct LeftOut {
  size_t run = 0;
  std::vector<ConditionDifference> differences;
  bool operator==(const LeftOut&) const = default;
};

// One test of a run against the runs of its baseline that rated it: by the ratings as they
// are (the rate over the wall time, as kvlite rates), and the same in processor time, each
// rating over its programs' share of a processor, where every pass's usage is known.
struct BetweenRuns : Bound {
  TestId test = TestId::kVelo16;
  std::optional<Bound> processorTime;
  // The baseline runs under conditions that would slow the run less, left out; when every
  // one is, the bound is of them all and tells nothing of the run (noLikeRun).
  std::vector<LeftOut> leftOut;
  bool noLikeRun = false;
  // Every condition in which the judged baseline runs differ from the run, also those that
  // did not leave a run out (a baseline run under worse conditions), by run as for leftOut.
  std::vector<LeftOut> differing;
  bool operator==(const BetweenRuns&) const = default;
};

// The earlier runs' figures from their medians (each above 0); none for no median.
std::optional<EarlierRuns> EarlierRunsOf(const std::vector<double>& medians);

// A rating in processor time: the sum of its copies' MIPS each over its program's share of a
// processor (at most 1); none without the usage of every copy.
std::optional<double> ProcessorTimeMips(const Rating& rating);

// The run's median against the baseline runs' medians at the one-sided confidence; none when
// the run or every baseline run lacks the test, or a median is not above 0. runSpreadPercent is
// --run-spread: the assumed spread of one baseline run, and with several the least spread
// taken. Baseline runs are judged as given: Judge leaves out repeats and unlike conditions.
std::optional<BetweenRuns> JudgeBetweenRuns(TestId test, const RunRecord& run,
                                            const std::vector<const RunRecord*>& baseline,
                                            std::optional<double> runSpreadPercent,
                                            double confidence = TestConfidence(1));

// What the gate says of one test.
enum class Verdict {
  kWithin,                // not slower by more than PCT%
  kWithinSpread,          // slower by more, but within the spread measured between runs
  kBelow,                 // slower by more, and under the bound, in processor time too
  kNotInProcessorTime,    // under it by the wall clock only: its programs had less of a processor
  kCannotTellOneRun,      // slower by more, but the spread of one baseline run is only assumed
  kCannotTellConditions,  // slower by more, but no baseline run ran under like conditions
};
Verdict VerdictOf(const BetweenRuns& b, double percent);

// --fail-below PCT: more than PCT% under the baseline and under the bound, and so also in
// processor time where that is known: a run whose programs merely had less of a processor is
// not a slower program.
bool IsBelow(const Bound& b, double percent);
bool IsBelow(const BetweenRuns& b, double percent);

// A run against its baseline, test by test.
struct Judgement {
  std::vector<BetweenRuns> tests;      // VELO*16 before VELO*32, those both sides rated
  std::vector<Uncompared> uncompared;  // the others, and why
  double confidence = 0.95;            // the level of each test's bound
  // Baseline runs that are the run itself or an earlier baseline run again, by their place in
  // the baseline given, each with the place of the run it repeats (-1: the run judged).
  std::vector<std::pair<size_t, int>> repeats;
  bool operator==(const Judgement&) const = default;
};

// The run (A) against the baseline's runs (B): each test both sides rated at
// TestConfidence(tests judged), on the baseline runs that are distinct and not A, and of those
// on the ones whose conditions would not slow A less.
Judgement Judge(const RunRecord& run, const std::vector<const RunRecord*>& baseline,
                std::optional<double> runSpreadPercent);

// What the gate says of the whole comparison: below when any test is; else cannot tell when
// any test cannot; else not below.
enum class Outcome { kNotBelow, kBelow, kCannotTell };
Outcome OutcomeOf(const Judgement& judgement, double percent);
bool IsBelow(const Judgement& judgement, double percent);

// The lines that give the decision of --fail-below, one per test and the verdict; run and
// baseline name the two sides ("this run", "the baseline").
std::string GateVerdictText(const Judgement& judgement, double percent, const std::string& run,
                            const std::string& baseline);

}  // namespace kv::rate
