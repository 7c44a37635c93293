// kvrate's history and comparisons as its main calls them.
#include "kvrate/history/history_commands.h"

#include <cstring>
#include <ostream>
#include <utility>

#include "kvrate/history/history_report.h"
#include "kvrate/reports/json_record.h"
#include "kvrate/reports/prom.h"
#include "pc/sys/files.h"

namespace kv::rate {

namespace {

// A run record is a few kilobytes per rating; this is far above any that kvrate writes.
constexpr size_t kLargestRecordFile = 64 << 20;

std::string ReadRecordFile(const std::string& path) {
  pc::sys::WholeFile file = pc::sys::ReadWholeFile(path, kLargestRecordFile, false);
  using Problem = pc::sys::WholeFile::Problem;
  switch (file.problem) {
    case Problem::kNone:
      return std::move(file.text);
    case Problem::kLink:
      throw RecordError("cannot read the run " + path +
                        ": it is a link, which kvrate does not follow");
    case Problem::kNotRegular:
      throw RecordError("cannot read the run " + path + ": not a file");
    case Problem::kTooLarge:
      throw RecordError("cannot read the run " + path + ": too large for a run record");
    case Problem::kCannotOpen:
    case Problem::kReadFailed:
      break;
  }
  throw RecordError("cannot read the run " + path + ": " + std::strerror(file.error));
}

History OpenPlace(const HistoryPlace& place, HistoryUse use) {
  if (place.path.empty()) throw HistoryError(place.none);
  return OpenHistory(place.path, use);
}

}  // namespace

HistoryPlace HistoryPlaceOf(const CommandLine& line, const char* xdgDataHome, const char* home) {
  HistoryPlace place;
  if (line.noHistory) {
    place.none = "--no-history leaves the history out";
  } else if (!line.db.empty()) {
    place.path = line.db;
  } else {
    try {
      place.path = DefaultHistoryPath(xdgDataHome, home);
      place.isDefault = true;
    } catch (const HistoryError& e) {
      place.none = e.what();
    }
  }
  return place;
}

ComparedRun LoadRun(const RunRef& ref, const HistoryPlace& place) {
  if (ref.kind == RunRef::Kind::kFile) {
    const std::string text = ReadRecordFile(ref.file);
    try {
      return {"file " + ref.file, ReadJsonRecord(text)};
    } catch (const RecordError& e) {
      throw RecordError(ref.file + " is not a run that kvrate --json wrote: " + e.what());
    }
  }
  const History history = OpenPlace(place, HistoryUse::kRead);
  std::optional<StoredRun> stored =
      ref.kind == RunRef::Kind::kLast ? history.Last() : history.Find(ref.id);
  if (!stored)
    throw RecordError(ref.kind == RunRef::Kind::kLast
                          ? "no run is recorded in the history " + place.path.string()
                          : "no run " + std::to_string(ref.id) + " in the history " +
                                place.path.string());
  return {"run " + std::to_string(stored->id), std::move(stored->run)};
}

Kept KeepRun(const CommandLine& line, const RunRecord& run, const HistoryPlace& place,
             std::ostream& err) {
  Kept kept;
  if (!line.noHistory) {
    try {
      if (place.path.empty()) throw HistoryError(place.none);
      if (place.isDefault) MakeHistoryFolders(place.path);
      kept.id = OpenHistory(place.path, HistoryUse::kRecord).Record(run);
    } catch (const std::exception& e) {
      err << "kvrate: " << e.what() << "; the run is not recorded\n";
      kept.complete = false;
    }
  }
  if (!line.prom.empty()) {
    try {
      WritePromFile(line.prom, run);
    } catch (const std::exception& e) {
      err << "kvrate: " << e.what() << "\n";
      kept.complete = false;
    }
  }
  return kept;
}

bool CompareWithBaseline(const CommandLine& line, const RunRecord& run, const ComparedRun& baseline,
                         std::ostream& out) {
  const Comparison comparison = Compare(run, baseline.run);
  out << "\nCompared with the baseline:\n"
      << ComparisonText({"this run", run}, baseline, comparison);
  if (!line.failBelow) return false;
  out << "\n" << BaselineVerdictText(comparison, *line.failBelow, "this run", "the baseline");
  return IsBelowBaseline(comparison, *line.failBelow);
}

ExitStatus RunStatus(const RunRecord& run, bool kept, bool belowBaseline) {
  if (belowBaseline) return ExitStatus::kBelowBaseline;
  if (const ExitStatus status = StatusOf(run); status != ExitStatus::kRated) return status;
  return kept ? ExitStatus::kRated : ExitStatus::kNotRecorded;
}

ExitStatus ShowHistory(const CommandLine& line, const HistoryPlace& place, bool stdoutIsTerminal,
                       std::ostream& out, std::ostream& err) {
  std::vector<StoredRun> runs;
  std::vector<std::string> unreadable;
  try {
    // A history that was never written is an empty one, and is not made by listing it.
    std::error_code error;
    if (place.path.empty() || std::filesystem::exists(place.path, error))
      runs = OpenPlace(place, HistoryUse::kRead).List({line.host, line.last}, &unreadable);
  } catch (const HistoryError& e) {
    err << "kvrate: " << e.what() << "\n";
    return ExitStatus::kFailed;
  }
  // A run that does not read is named and left out; the others are listed.
  for (const std::string& why : unreadable) err << "kvrate: " << why << "; it is left out\n";
  if (line.format == OutputFormat::kJson) {
    out << HistoryJson(runs);
    return ExitStatus::kRated;
  }
  out << HistoryTable(runs);
  if (stdoutIsTerminal && !runs.empty()) out << "\n" << HistoryCharts(runs);
  return ExitStatus::kRated;
}

ExitStatus CompareRuns(const CommandLine& line, const HistoryPlace& place, std::ostream& out,
                       std::ostream& err) {
  std::optional<ComparedRun> a, b;
  try {
    a = LoadRun(line.compareA, place);
    b = LoadRun(line.compareB, place);
  } catch (const HistoryError& e) {
    err << "kvrate: " << e.what() << "\n";
    return ExitStatus::kFailed;
  } catch (const RecordError& e) {
    err << "kvrate: " << e.what() << "\n";
    return ExitStatus::kBadOptions;
  }
  const Comparison comparison = Compare(a->run, b->run);
  out << ComparisonText(*a, *b, comparison);
  if (!line.failBelow) return ExitStatus::kRated;
  out << "\n" << BaselineVerdictText(comparison, *line.failBelow, "A", "B");
  return IsBelowBaseline(comparison, *line.failBelow) ? ExitStatus::kBelowBaseline
                                                      : ExitStatus::kRated;
}

}  // namespace kv::rate
