// kvrate's history and comparisons as its main calls them.
#include "kvrate/history/history_commands.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <utility>

#include "kvrate/history/history_report.h"
#include "kvrate/reports/comparison_report.h"
#include "kvrate/reports/json_record.h"
#include "kvrate/reports/prom.h"
#include "kvrate/reports/text_format.h"
#include "pc/sys/files.h"

namespace kv::rate {

namespace {

// Turns each way the read can fail into a RecordError that names the path, so callers handle a
// single exception type for a bad file. Links are told apart from other non-files because they get
// a message of their own.
std::string ReadRecordFile(const std::string& path) {
  pc::sys::WholeFile file = pc::sys::ReadWholeFile(path, kLargestRecordBytes, false);
  using Problem = pc::sys::WholeFile::Problem;
  switch (file.problem) {
    case Problem::kNone:
      // file.text is a member of a local, which a return does not move by itself; without
      // std::move the whole record would be copied.
      return std::move(file.text);
    case Problem::kLink:
      throw RecordError("cannot read the run " + path +
                        ": it is a link, which kvrate does not follow");
    case Problem::kNotRegular:
      throw RecordError("cannot read the run " + path + ": not a file");
    case Problem::kTooLarge:
      throw RecordError("cannot read the run " + path + ": too large for a run record");
    // Only these two cases leave the switch, since they alone are explained by the system's error
    // number in file.error.
    case Problem::kCannotOpen:
    case Problem::kReadFailed:
      break;
  }
  throw RecordError("cannot read the run " + path + ": " + std::strerror(file.error));
}

// An empty path means there is no history to open, and place.none then holds the reason. It is
// thrown here as a HistoryError, so callers treat it like a file that does not open.
History OpenPlace(const HistoryPlace& place, HistoryUse use) {
  if (place.path.empty()) throw HistoryError(place.none);
  return OpenHistory(place.path, use);
}

}  // namespace

// --no-history wins over --db, and --db over the default path. At most one of path and none is
// filled in.
HistoryPlace HistoryPlaceOf(const CommandLine& line, const char* xdgDataHome, const char* home) {
  HistoryPlace place;
  if (line.noHistory) {
    place.none = "--no-history leaves the history out";
  } else if (!line.db.empty()) {
    place.path = line.db;
  } else {
    try {
      DefaultHistory found = DefaultHistoryPath(xdgDataHome, home);
      place.path = std::move(found.path);
      place.base = std::move(found.base);
      place.baseName = std::move(found.baseName);
      place.isDefault = true;
    } catch (const HistoryError& e) {
      // The reason is kept instead of thrown, so that commands which never open the history, such
      // as a comparison of two files, still work without a home. It surfaces once OpenPlace or
      // KeepRun needs the path.
      place.none = e.what();
    }
  }
  return place;
}

std::vector<ComparedRun> LoadRuns(const RunRef& ref, const HistoryPlace& place,
                                  const RunScope& scope) {
  if (ref.kind == RunRef::Kind::kFile) {
    // Read outside the try: the RecordErrors of ReadRecordFile already name the path, and inside
    // it they would be wrapped in the message about a file that kvrate did not write.
    const std::string text = ReadRecordFile(ref.file);
    try {
      return {{"file " + ref.file, ReadJsonRecord(text), std::nullopt}};
    } catch (const RecordError& e) {
      throw RecordError(ref.file + " is not a run that kvrate --json wrote: " + e.what());
    }
  }
  if (ref.kind == RunRef::Kind::kId) {
    // No check for a missing file here, unlike for the last runs below: an id can only come from a
    // history that exists, so its absence is a HistoryError from opening it.
    const History history = OpenPlace(place, HistoryUse::kRead);
    std::optional<StoredRun> stored = history.Find(ref.id);
    if (!stored)
      throw RecordError("no run " + std::to_string(ref.id) + " in the history " +
                        place.path.string());
    return {{"run " + std::to_string(stored->id), std::move(stored->run), stored->id}};
  }
  // The last runs: none where nothing was recorded yet.
  std::error_code error;
  // An empty path is not "nothing recorded yet": it falls through to OpenPlace, which throws the
  // reason. With the error_code overload, a path that cannot be examined counts as not existing
  // and gives no runs instead of an exception.
  if (!place.path.empty() && !std::filesystem::exists(place.path, error)) return {};
  const History history = OpenPlace(place, HistoryUse::kRead);
  RunSelection selection;
  selection.host = scope.host;
  selection.count = ref.count;
  selection.other = scope.other;
  if (ref.label) selection.label = std::make_pair(ref.label->key, ref.label->value);
  std::vector<ComparedRun> runs;
  for (StoredRun& stored : history.Select(selection))
    runs.push_back({"run " + std::to_string(stored.id), std::move(stored.run), stored.id});
  return runs;
}

namespace {

// How a reference to the last runs is read back in a message: "last:5:label:branch=main".
std::string RefText(const RunRef& ref) {
  // One run without a label reads "last", five read "last:5". With a label, a count of 1 drops the
  // "last:1" part and gives "label:branch=main".
  std::string text = ref.count == 1 && !ref.label ? "last" : "last:" + std::to_string(ref.count);
  if (ref.label) {
    text = (ref.count == 1 ? std::string("label:") : text + ":label:") + ref.label->key + "=" +
           ref.label->value;
  }
  return text;
}

// "the runs of vm but run 12 in the history PATH": where the last runs were looked for.
std::string ScopeText(const RunScope& scope, const HistoryPlace& place) {
  std::string text = scope.host.empty() ? "the runs" : "the runs of " + scope.host;
  if (scope.other) text += " but run " + std::to_string(*scope.other);
  return text + " in the history " + place.path.string();
}

// A last form found nothing: where there is no history at all, that is what is wrong (as for a
// run id), not a run missing from it. A run's own --baseline is judged against nothing instead.
void RequireHistory(const RunRef& ref, const HistoryPlace& place) {
  // The history is opened only for the HistoryError this may throw and is closed again at once.
  // Ids and files need no such check, as LoadRuns has already thrown for them.
  if (ref.kind == RunRef::Kind::kLast) OpenPlace(place, HistoryUse::kRead);
}

}  // namespace

ComparedRun LoadRun(const RunRef& ref, const HistoryPlace& place, const RunScope& scope) {
  std::vector<ComparedRun> runs = LoadRuns(ref, place, scope);
  if (runs.empty()) {
    RequireHistory(ref, place);
    throw RecordError("no run is " + RefText(ref) + " among " + ScopeText(scope, place));
  }
  // LoadRuns gives the oldest first, so the back is the newest: of runs 7, 8 and 9 named by
  // "last:3", run 9 is taken.
  return std::move(runs.back());
}

LoadedBaseline LoadBaseline(const std::vector<RunRef>& refs, const HistoryPlace& place,
                            const RunScope& scope) {
  LoadedBaseline baseline;
  std::vector<std::string> shortfalls;
  for (const RunRef& ref : refs) {
    std::vector<ComparedRun> runs = LoadRuns(ref, place, scope);
    // Only the last forms can come up short; a missing id or an unreadable file has already thrown
    // out of LoadRuns. Two runs found for "last:5" give "last:5 found 2 runs".
    if (ref.kind == RunRef::Kind::kLast && static_cast<int>(runs.size()) < ref.count) {
      shortfalls.push_back(
          RefText(ref) + " found " +
          (runs.empty() ? std::string("no run")
                        : std::to_string(runs.size()) + (runs.size() == 1 ? " run" : " runs")));
    }
    for (ComparedRun& r : runs) {
      // Labels such as "run 12" identify a run, so overlapping references add it once: "last:3"
      // and id 12 together do not weigh run 12 twice. A run given as a file has a "file ..." label
      // and is not matched with its row in the history.
      const bool seen = std::any_of(baseline.runs.begin(), baseline.runs.end(),
                                    [&](const ComparedRun& b) { return b.label == r.label; });
      if (!seen) baseline.runs.push_back(std::move(r));
    }
  }
  if (!shortfalls.empty()) {
    std::string text;
    for (const std::string& s : shortfalls) text += (text.empty() ? "" : ", ") + s;
    baseline.shortfall = "--baseline " + text + " among " + ScopeText(scope, place);
  }
  return baseline;
}

// The two outputs have separate try blocks, so a history that fails does not keep the metrics file
// from being written. Either failure clears complete, which stays true when neither output was
// asked for.
Kept KeepRun(const CommandLine& line, const RunRecord& run, const HistoryPlace& place,
             std::ostream& err) {
  Kept kept;
  if (!line.noHistory) {
    try {
      if (place.path.empty()) throw HistoryError(place.none);
      if (place.isDefault) MakeHistoryFolders(place.path, place.base, place.baseName);
      // The history is a temporary, closed at the end of this statement. kept.id is set only when
      // Record returns, so an id always means that the run was recorded.
      kept.id = OpenHistory(place.path, HistoryUse::kRecord).Record(run);
    } catch (const HistoryError& e) {
      err << ErrorLine(e.what() + std::string("; the run is not recorded") +
                       (e.advice.empty() ? "" : ": " + e.advice));
      kept.complete = false;
    } catch (const std::exception& e) {
      err << ErrorLine(e.what() + std::string("; the run is not recorded"));
      kept.complete = false;
    }
  }
  if (!line.prom.empty()) {
    try {
      WritePromFile(line.prom, run);
    } catch (const std::exception& e) {
      err << ErrorLine(e.what());
      kept.complete = false;
    }
  }
  return kept;
}

std::optional<Outcome> CompareWithBaseline(const CommandLine& line, const RunRecord& run,
                                           const LoadedBaseline& baseline, std::ostream& out) {
  // A partial baseline is reported and still compared with; only one without any runs ends here
  // without a verdict.
  if (!baseline.shortfall.empty()) out << "\n" << ErrorLine(baseline.shortfall);
  if (baseline.runs.empty()) {
    out << "No baseline: there was no run to compare this run with" +
               std::string(line.failBelow ? ", so it is not judged (--fail-below)" : "") + ".\n";
    return std::nullopt;
  }
  ComparisonView view;
  view.a = {"this run", run, std::nullopt};
  view.b = baseline.runs;
  view.failBelow = line.failBelow;
  view.runSpread = line.runSpread;
  view.aName = "this run";
  view.bName = "the baseline";
  const Judgement judgement = JudgeView(view);
  out << "\nCompared with the baseline:\n" << ComparisonReport(view, judgement);
  // Without --fail-below the comparison is only shown. The empty result tells the caller that no
  // gate was applied, which differs from a gate that could not tell.
  if (!line.failBelow) return std::nullopt;
  return OutcomeOf(judgement, *line.failBelow);
}

EarlierMedians LoadEarlierMedians(const HistoryPlace& place, const std::string& host,
                                  const RunOptions& options) {
  EarlierMedians medians;
  std::error_code error;
  if (place.path.empty() || !std::filesystem::exists(place.path, error)) return medians;
  std::vector<StoredRun> runs;
  try {
    RunSelection selection;
    selection.host = host;
    // With kEarlierRuns at 10 this asks for the last 50 runs, because runs with another pass
    // length or without a usable median are skipped below.
    selection.count = 5 * kEarlierRuns;  // among them those with passes of this length
    runs = OpenHistory(place.path, HistoryUse::kRead).Select(selection);
  } catch (const std::exception&) {
    return medians;
  }
  // Walks from the newest run back, so the cap keeps the most recent ones, and inserts at the
  // front, so each list ends up oldest first. With runs 1 to 12 all fitting, 12 down to 3 are
  // taken and the list runs from 3 to 12. The tests fill up independently.
  for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
    if (r->run.options.seconds != options.seconds) continue;
    for (auto [test, list] :
         {std::pair{&r->run.velo16, &medians.velo16}, std::pair{&r->run.velo32, &medians.velo32}})
      if (test->summary && test->summary->median > 0 &&
          static_cast<int>(list->size()) < kEarlierRuns)
        list->insert(list->begin(), test->summary->median);
  }
  return medians;
}

void NoteEarlierRuns(RunRecord& run, const EarlierMedians& medians) {
  for (auto [test, list] :
       {std::pair{&run.velo16, &medians.velo16}, std::pair{&run.velo32, &medians.velo32}})
    if (test->stability) test->earlierRuns = EarlierRunsOf(*list);
}

ExitStatus RunStatus(const RunRecord& run, const RunOutcome& outcome) {
  // Tested first, so under --strict a doubt outranks even a run found below its baseline. Without
  // --strict, a missing baseline or an undecided gate does not change the status.
  if (run.options.strict && (!Doubts(run).empty() || outcome.baselineMissing || outcome.cannotTell))
    return ExitStatus::kStrict;
  if (outcome.below) return ExitStatus::kBelowBaseline;
  // A status from the run itself goes before kNotRecorded, so a run with both troubles reports its
  // own.
  if (const ExitStatus status = StatusOf(run); status != ExitStatus::kRated) return status;
  return outcome.kept ? ExitStatus::kRated : ExitStatus::kNotRecorded;
}

ExitStatus ShowHistory(const CommandLine& line, const HistoryPlace& place, bool stdoutIsTerminal,
                       std::ostream& out, std::ostream& err) {
  std::vector<StoredRun> runs;
  std::vector<std::string> unreadable;
  try {
    const History history = OpenPlace(place, HistoryUse::kRead);
    runs = history.List({line.host, line.last}, &unreadable);
    // Only a host filter that matches nothing is an error, as a mistyped name is likely; the known
    // hosts are listed to help. An empty history without a filter is a normal result.
    if (runs.empty() && !line.host.empty()) {
      const std::vector<std::string> hosts = history.Hosts();
      std::string known;
      for (const std::string& h : hosts) known += (known.empty() ? "" : ", ") + h;
      err << ErrorLine(
          "the history " + place.path.string() + " has no run of the host " + line.host +
          (hosts.empty() ? std::string(" (it has no runs)") : " (its hosts: " + known + ")"));
      return ExitStatus::kBadOptions;
    }
  } catch (const HistoryError& e) {
    err << ErrorLine(e.Line());
    return ExitStatus::kFailed;
  }
  // A run that does not read is named and left out; the others are listed.
  for (const std::string& why : unreadable) err << ErrorLine(why + "; it is left out");
  // Comes before the test for no runs, so that --json writes a document even then, with an empty
  // list of runs.
  if (line.format == OutputFormat::kJson) {
    out << HistoryJson(runs);
    return ExitStatus::kRated;
  }
  if (runs.empty()) {
    out << "No runs recorded in the history " << Shown(place.path.string()) << ".\n";
    return ExitStatus::kRated;
  }
  out << HistoryTable(runs);
  if (stdoutIsTerminal) out << "\n" << HistoryCharts(runs);
  return ExitStatus::kRated;
}

ExitStatus CompareRuns(const CommandLine& line, const HistoryPlace& place, std::ostream& out,
                       std::ostream& err) {
  ComparisonView view;
  view.failBelow = line.failBelow;
  view.runSpread = line.runSpread;
  try {
    // A is loaded first and without a scope, because its host and id make the scope for B. If A is
    // a file it has no id, and no run is left out of B.
    view.a = LoadRun(line.compareA, place);
    // The last runs of B are those of A's host, A left out.
    const RunScope scope{view.a.run.host.hostName, view.a.id};
    const LoadedBaseline baseline = LoadBaseline(line.compareB, place, scope);
    if (baseline.runs.empty()) {
      // A history that is not there throws HistoryError here and ends as kFailed; one that exists
      // but lacks the runs goes on to the RecordError and kBadOptions.
      for (const RunRef& ref : line.compareB) RequireHistory(ref, place);
      throw RecordError(baseline.shortfall);
    }
    // Goes to err, so that with --json out holds nothing but the document.
    if (!baseline.shortfall.empty()) err << ErrorLine(baseline.shortfall);
    view.b = baseline.runs;
  } catch (const HistoryError& e) {
    err << ErrorLine(e.Line());
    return ExitStatus::kFailed;
  } catch (const RecordError& e) {
    err << ErrorLine(e.what());
    return ExitStatus::kBadOptions;
  }
  const Judgement judgement = JudgeView(view);
  out << (line.format == OutputFormat::kJson ? ComparisonJson(view, judgement)
                                             : ComparisonReport(view, judgement));
  if (!line.failBelow) return ExitStatus::kRated;
  switch (OutcomeOf(judgement, *line.failBelow)) {
    case Outcome::kBelow:
      return ExitStatus::kBelowBaseline;
    case Outcome::kCannotTell:
      // An undecided gate fails the command only under --strict; otherwise it ends like a
      // comparison that was not below.
      if (!line.run.strict) break;
      err << "kvrate: --strict: the gate cannot tell whether A is below B\n";
      return ExitStatus::kStrict;
    case Outcome::kNotBelow:
      break;
  }
  return ExitStatus::kRated;
}

}  // namespace kv::rate
