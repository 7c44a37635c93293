// The steps of a rating: prepare its plan, measure its passes, answer for the kept run.
#include "kvrate/cli/rating.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "frontend/probes/probes.h"
#include "kvrate/cli/interrupt.h"
#include "kvrate/cli/preflight.h"
#include "kvrate/cli/progress_drawer.h"
#include "kvrate/measurement/host_facts.h"
#include "kvrate/measurement/host_passes.h"
#include "kvrate/measurement/measure.h"
#include "kvrate/measurement/pin_choice.h"
#include "kvrate/reports/chart.h"
#include "kvrate/reports/csv_record.h"
#include "kvrate/reports/json_record.h"
#include "kvrate/reports/progress.h"
#include "kvrate/reports/text_format.h"
#include "kvrate/reports/text_report.h"
#include "passes/passes.h"
#include "pc/sys/files.h"
#include "pc/sys/processor.h"

namespace kv::rate {
namespace {

using Clock = std::chrono::steady_clock;

// How long --pin auto watches the processors before it chooses.
constexpr auto kProcessorWatch = std::chrono::milliseconds(200);

// The processor times of /proc/stat, "" when it cannot be read.
std::string ProcessorTimes() { return pc::sys::ReadWholeFile("/proc/stat", 4 << 20).text; }

// The processors the copies are bound to as --pin asks: none, the one given, or the idlest of
// those kvrate may use while it watches them that no other run holds; each taken for the run
// where it can be, and those other runs hold as well named in the record.
void PinProcessors(RatingPlan& plan) {
  const RunOptions& options = plan.run.options;
  const auto take = [&](int processor) {
    std::optional<pc::sys::ProcessorClaim> claim = pc::sys::ProcessorClaim::Take(processor);
    if (claim) plan.claims.push_back(std::move(*claim));
    return claim.has_value();
  };
  ProcessorChoice choice;
  if (options.pin == PinMode::kProcessor) {
    choice.processors = {options.pinProcessor};
    if (!take(options.pinProcessor)) choice.shared = {options.pinProcessor};
  } else if (options.pin == PinMode::kAuto) {
    const std::string before = ProcessorTimes();
    std::this_thread::sleep_for(kProcessorWatch);
    const std::string after = ProcessorTimes();
    choice = ChooseFreeProcessors(RankProcessors(plan.run.host.usableProcessors, before, after),
                                  options.copies, take);
  }
  plan.processors = choice.processors;
  // Where no other run can be seen, nor can a processor it holds.
  if (plan.run.beside) plan.run.beside->sharedProcessors = choice.shared;
}

std::optional<RatingFailure> LoadBaselineOf(const CommandLine& line, const HistoryPlace& place,
                                            RatingPlan& plan) {
  if (line.baseline.empty()) return std::nullopt;
  try {
    plan.baseline = LoadBaseline(line.baseline, place, {plan.run.host.hostName, std::nullopt});
  } catch (const HistoryError& e) {
    return RatingFailure{ExitStatus::kFailed, e.Line()};
  } catch (const RecordError& e) {
    return RatingFailure{ExitStatus::kBadOptions, e.what()};
  }
  return std::nullopt;
}

// The passes held to the most loops the test programs take, as warning lines.
std::string CappedWarnings(const RunRecord& run) {
  std::string text;
  for (const TestRecord* t : {&run.velo16, &run.velo32}) {
    bool capped = false;
    for (const Rating& r : t->ratings)
      for (const CopyPass& c : r.copies)
        capped = capped || static_cast<double>(c.loops) >= passes::kMostLoops;
    if (!capped) continue;
    text += std::string("kvrate: the ") + TestName(t->test) + " test pass is held to " +
            std::to_string(static_cast<int64_t>(passes::kMostLoops)) +
            " loops, the most the test programs take";
    if (run.options.seconds)
      text += ", and lasts less than the " + Shortest(*run.options.seconds) + " s asked";
    text += "\n";
  }
  return text;
}

std::string ReportOf(const CommandLine& line, const RunRecord& run) {
  if (line.quiet) return FinalLine(run) + "\n";
  switch (line.format) {
    case OutputFormat::kJson:
      return JsonRecord(run);
    case OutputFormat::kCsv:
      return CsvRecord(run);
    case OutputFormat::kText:
      break;
  }
  return TextReport(run, ShowsChart(isatty(STDOUT_FILENO) == 1, true));
}

// The --strict line: every doubt of the run, and a baseline with no run.
std::string StrictLine(const RunRecord& run, const RunOutcome& outcome) {
  std::vector<std::string> doubts = Doubts(run);
  if (outcome.baselineMissing) doubts.push_back("no baseline run to compare with");
  if (outcome.cannotTell)
    doubts.push_back("the gate cannot tell whether this run is below the baseline");
  std::string text;
  for (const std::string& d : doubts) text += (text.empty() ? "" : "; ") + d;
  return ErrorLine("--strict: " + text);
}

}  // namespace

std::optional<RatingFailure> PrepareRating(const CommandLine& line, const HistoryPlace& place,
                                           RatingPlan& plan) {
  plan.start = Clock::now();
  RunRecord& run = plan.run;
  run.started = UtcTime(std::time(nullptr));
  run.build = ThisBuild();
  run.host = ReadHostFacts("/", ReadKernelNames());
  run.options = line.run;
  run.labels = line.labels;
  try {
    CheckBeforeRating(line, place, run.host, run.options);
  } catch (const OptionError& e) {
    return RatingFailure{ExitStatus::kBadOptions, e.what()};
  }
  // Entered before the processors are chosen, so that a run beside it sees this one.
  plan.presence = pc::sys::RunPresence::Enter("kvrate");
  if (plan.presence) run.beside = OtherRunsSeen{pc::sys::OtherRuns(plan.presence.get()), {}};
  PinProcessors(plan);
  // The frequency and governor of the processor the passes run on.
  if (!plan.processors.empty()) DescribeProcessor(run.host, "/", plan.processors.front());
  if (std::optional<RatingFailure> failure = LoadBaselineOf(line, place, plan)) return failure;
  if (run.options.untilStable)
    plan.earlier = LoadEarlierMedians(place, run.host.hostName, run.options);
  pc::sys::HostProcessor processor;
  plan.cpuClass = kv::CpuClassOf(processor);
  plan.programFolder = line.programs.empty() ? pc::sys::ExecutableFolder() : line.programs;
  const passes::ProgramChoice& choice = passes::ChooseTestPrograms(plan.cpuClass);
  if (std::string missing =
          MissingProgram(plan.programFolder, choice, plan.cpuClass, run.options.only);
      !missing.empty())
    return RatingFailure{ExitStatus::kProgramMissing, missing};
  return std::nullopt;
}

std::optional<RatingFailure> MeasureRating(const CommandLine& line, RatingPlan& plan) {
  InstallInterruptHandlers();
  std::string refusal;
  std::unique_ptr<HostCopies> copies =
      HostCopies::Make(plan.programFolder, plan.run.options.copies, plan.processors, &refusal);
  if (!copies)
    return RatingFailure{ExitStatus::kFailed, "no working folder for the passes: " + refusal};
  const bool stderrIsTerminal = isatty(STDERR_FILENO) == 1;
  ProgressDrawer progress(DrawsProgress(stderrIsTerminal, line.quiet),
                          UsesEscapes(stderrIsTerminal, std::getenv("NO_COLOR")));
  copies->SetWhileWaiting([&] { progress.WhileWaiting(); });
  copies->SetOtherRuns([&]() -> std::optional<int> {
    if (!plan.presence) return std::nullopt;
    int others = 0;
    for (const auto& [program, count] : pc::sys::OtherRuns(plan.presence.get())) others += count;
    return others;
  });
  try {
    Measure(*copies, progress, {plan.cpuClass, plan.run.options, plan.processors}, plan.run);
  } catch (const passes::PassFailure& failure) {
    progress.Clear();
    std::string what = PassFailureText(failure, plan.run.options.copies);
    // A program that ended by itself without its record may have found no room for it.
    using Kind = passes::PassFailure::Kind;
    if (failure.kind == Kind::kNoResult || failure.kind == Kind::kFailedStatus ||
        failure.kind == Kind::kNotARate)
      if (const std::string full = copies->FullFolder(failure.copy); !full.empty())
        what += "; " + full;
    return RatingFailure{StatusOf(failure), what};
  }
  progress.Clear();
  // The working folder goes with everything in it before the report, and the other runs
  // have the processors back.
  copies.reset();
  plan.claims.clear();
  plan.presence.reset();
  plan.run.wallSeconds = std::chrono::duration<double>(Clock::now() - plan.start).count();
  NoteEarlierRuns(plan.run, plan.earlier);
  std::cerr << CappedWarnings(plan.run);
  return std::nullopt;
}

RatingAnswer AnswerRating(const CommandLine& line, const RatingPlan& plan, const Kept& kept,
                          std::ostream& errors) {
  const RunRecord& run = plan.run;
  RatingAnswer answer{ReportOf(line, run), ExitStatus::kRated};
  RunOutcome outcome;
  outcome.kept = kept.complete;
  if (plan.baseline) {
    std::ostringstream comparison;
    const std::optional<Outcome> gate = CompareWithBaseline(line, run, *plan.baseline, comparison);
    outcome.below = gate == Outcome::kBelow;
    outcome.cannotTell = gate == Outcome::kCannotTell;
    outcome.baselineMissing = plan.baseline->runs.empty();
    if (line.format == OutputFormat::kText && !line.quiet)
      answer.text += comparison.str();
    else
      errors << comparison.str();
  }
  answer.status = RunStatus(run, outcome);
  if (answer.status == ExitStatus::kStrict) errors << StrictLine(run, outcome);
  if (StatusOf(run) == ExitStatus::kNo32Bit)
    errors << ErrorLine("VELO*32 is missing: " + Explain(TestId::kVelo32, *run.velo32.missing));
  return answer;
}

}  // namespace kv::rate
