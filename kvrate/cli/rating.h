// A rating as the steps kvrate takes: the plan prepared and checked before the first pass,
// the passes measured into the run, and the answer of the kept run. Each step returns what
// ended it; kvrate's main runs them in order, keeping the run between the last two.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kvrate/cli/options.h"
#include "kvrate/history/history_commands.h"
#include "kvrate/record/exit_status.h"
#include "kvrate/record/run_record.h"
#include "pc/sys/shared_runs.h"

namespace kv::rate {

// Why a rating ends before its answer: its status and the line after "kvrate: ".
struct RatingFailure {
  ExitStatus status = ExitStatus::kFailed;
  std::string what;
};

// What a rating is made from, settled before the first pass, and the run as it grows.
struct RatingPlan {
  std::chrono::steady_clock::time_point start;  // when the rating began
  RunRecord run;                // the host's facts and the options, then the ratings
  std::vector<int> processors;  // the processors the copies are bound to; none for any
  // This run as the other runs of the machine see it while it measures, and the processors
  // it took for its copies.
  std::unique_ptr<pc::sys::RunPresence> presence;
  std::vector<pc::sys::ProcessorClaim> claims;
  std::optional<LoadedBaseline> baseline;  // --baseline's runs, read before this run is kept
  EarlierMedians earlier;     // with --until-stable, the medians of this host's earlier runs
  int16_t cpuClass = 0;       // the processor's class as the probes find it
  std::string programFolder;  // the folder of the test programs
};

// The plan: the facts of this host and everything that can refuse a rating before its first
// pass, the cheapest refusal first (options and files, then --pin auto's watch of the
// processors, the baseline, the test programs). The baseline is read before the run is
// recorded, so that "last" is the run before it.
std::optional<RatingFailure> PrepareRating(const CommandLine& line, const HistoryPlace& place,
                                           RatingPlan& plan);

// The passes, measured into plan.run with the progress line on standard error; the working
// folder is gone with everything in it when this returns.
std::optional<RatingFailure> MeasureRating(const CommandLine& line, RatingPlan& plan);

// The answer of a measured and kept run: the report, with the baseline's comparison where
// the report is text, and kvrate's status; the comparison of another report, the --strict
// doubts and a missing VELO*32 go to errors.
struct RatingAnswer {
  std::string text;
  ExitStatus status = ExitStatus::kRated;
};
RatingAnswer AnswerRating(const CommandLine& line, const RatingPlan& plan, const Kept& kept,
                          std::ostream& errors);

}  // namespace kv::rate
