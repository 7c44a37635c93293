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

namespace kv::rate {

// Where the history is for a command line.
struct HistoryPlace {
  std::filesystem::path path;  // "" when there is none
  bool isDefault = false;      // the default path, whose missing folders are made 0700
  std::string none;            // why there is none: --no-history, or no home folder
};

// --db's file, none with --no-history, else DefaultHistoryPath of the environment given.
HistoryPlace HistoryPlaceOf(const CommandLine& line, const char* xdgDataHome, const char* home);

// The run that ref names, from the history at place or from a file that kvrate --json wrote.
// HistoryError when the history cannot be read (status kFailed); RecordError for a run id
// not in it, an empty history, or a file that is not a readable run record (kBadOptions).
// "last" is the last run recorded, so a --baseline last read before the run is recorded is
// the run before it.
ComparedRun LoadRun(const RunRef& ref, const HistoryPlace& place);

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
// report and standard error with --json, --csv or --quiet. Whether the run is below its
// baseline (only with --fail-below).
bool CompareWithBaseline(const CommandLine& line, const RunRecord& run, const ComparedRun& baseline,
                         std::ostream& out);

// The status of a run that got to its report: kBelowBaseline when --fail-below found it
// below, else kNo32Bit when the 32-bit program could not start, else kNotRecorded when the
// history or the metrics file was not written, else kRated.
ExitStatus RunStatus(const RunRecord& run, bool kept, bool belowBaseline);

// kvrate history: the table, and under it the charts when standard output is a terminal, or
// with --json the document; an error as one line on err and kFailed.
ExitStatus ShowHistory(const CommandLine& line, const HistoryPlace& place, bool stdoutIsTerminal,
                       std::ostream& out, std::ostream& err);

// kvrate compare A B: the comparison, with the verdict of --fail-below when it is given and
// kBelowBaseline when A is below B; an error as one line on err, kFailed for a history that
// cannot be read and kBadOptions for a run that cannot be had.
ExitStatus CompareRuns(const CommandLine& line, const HistoryPlace& place, std::ostream& out,
                       std::ostream& err);

}  // namespace kv::rate
