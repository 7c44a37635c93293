// What kvrate does with its history and its comparisons, for its main to call: where the
// history is, keeping a run (history and metrics file), kvrate history, kvrate compare, the
// comparison with --baseline after a run, and the exit status of a run that was reported.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "kvrate/cli/options.h"
#include "kvrate/history/history.h"
#include "kvrate/record/exit_status.h"
#include "kvrate/statistics/compare.h"
#include "kvrate/statistics/gate.h"

namespace kv::rate {

// Where the history is for a command line.
struct HistoryPlace {
  std::filesystem::path path;  // "" when there is none
  bool isDefault = false;      // the default path, whose missing folders are made 0700
  std::filesystem::path base;  // for the default path, the folder below which they are made
  std::string baseName;        // what that folder is: "HOME", ...
  std::string none;            // why there is none: --no-history, or no home folder
};

// --db's file, none with --no-history, else DefaultHistoryPath of the environment given.
HistoryPlace HistoryPlaceOf(const CommandLine& line, const char* xdgDataHome, const char* home);

// Where runs named by "last" and "label:" are looked for: the runs of a host ("": of any
// host), but a run compared with them.
struct RunScope {
  std::string host;
  std::optional<int64_t> other;
};

// The runs that ref names, from the history at place or from a file that kvrate --json wrote,
// oldest first. HistoryError when the history cannot be read (status kFailed); RecordError for
// a run id not in it or a file that is not a readable run record (kBadOptions). The last runs
// may be fewer than asked for, or none, also when there is no history yet. "last" read before
// a run is recorded is the run before it.
std::vector<ComparedRun> LoadRuns(const RunRef& ref, const HistoryPlace& place,
                                  const RunScope& scope = {});
// The one run that ref names; RecordError where there is none.
ComparedRun LoadRun(const RunRef& ref, const HistoryPlace& place, const RunScope& scope = {});

// The baseline of a run: the runs of every --baseline, each once, oldest first, and the line
// that says what was missing ("" when every one was found).
struct LoadedBaseline {
  std::vector<ComparedRun> runs;
  std::string shortfall;
};
LoadedBaseline LoadBaseline(const std::vector<RunRef>& refs, const HistoryPlace& place,
                            const RunScope& scope);

// What KeepRun did.
struct Kept {
  bool complete = true;       // the history and the metrics file are written, where asked
  std::optional<int64_t> id;  // the run's id in the history
};

// After the report: records the run in the history unless --no-history, then writes the
// --prom file. Each failure is one line on err, "kvrate: ...", and the other is still done.
Kept KeepRun(const CommandLine& line, const RunRecord& run, const HistoryPlace& place,
             std::ostream& err);

// The --baseline comparison after a run, this run as A and the baseline as B, with the
// verdict of --fail-below when it is given; on out, which is standard output after the text
// report and standard error with --json, --csv or --quiet. A baseline without runs is one
// line that says so. What the gate said (only with --fail-below and a baseline run).
std::optional<Outcome> CompareWithBaseline(const CommandLine& line, const RunRecord& run,
                                           const LoadedBaseline& baseline, std::ostream& out);

// What a run that got to its report ends with.
struct RunOutcome {
  bool kept = true;              // the history and the metrics file were written
  bool below = false;            // --fail-below found it below its baseline
  bool cannotTell = false;       // --fail-below could not tell whether it is
  bool baselineMissing = false;  // --baseline found no run to compare with
};

// The most earlier runs of a host whose medians --until-stable's report gives beside its own.
constexpr int kEarlierRuns = 10;

// The medians of this host's earlier runs of each test with passes as long as options make
// them, the last kEarlierRuns, from the history where it is there and reads; none otherwise
// (the history's own trouble is said when the run is recorded).
struct EarlierMedians {
  std::vector<double> velo16, velo32;
};
EarlierMedians LoadEarlierMedians(const HistoryPlace& place, const std::string& host,
                                  const RunOptions& options);
// Gives each test of the run with --until-stable the figures of its earlier runs.
void NoteEarlierRuns(RunRecord& run, const EarlierMedians& medians);

// The status of a run that got to its report: with --strict kStrict when it has a doubt (a
// disturbed pass, --until-stable not reached), its baseline had no run or the gate could not
// tell; else kBelowBaseline
// when --fail-below found it below, else kNo32Bit when the 32-bit program could not start,
// else kNotRecorded when the history or the metrics file was not written, else kRated.
ExitStatus RunStatus(const RunRecord& run, const RunOutcome& outcome);

// kvrate history: the table, and under it the charts when standard output is a terminal, or
// with --json the document; an error as one line on err: kFailed for a history that is not
// there or cannot be read, kBadOptions for a host it has no run of.
ExitStatus ShowHistory(const CommandLine& line, const HistoryPlace& place, bool stdoutIsTerminal,
                       std::ostream& out, std::ostream& err);

// kvrate compare A B...: the comparison as text or with --json as one document, with the
// verdict of --fail-below when it is given and kBelowBaseline when A is below B; an error as
// one line on err, kFailed for a history that cannot be read and kBadOptions for a run that
// cannot be had.
ExitStatus CompareRuns(const CommandLine& line, const HistoryPlace& place, std::ostream& out,
                       std::ostream& err);

}  // namespace kv::rate
