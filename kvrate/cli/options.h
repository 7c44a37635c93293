// kvrate's command line: a run, kvrate history or kvrate compare A B, the options of each,
// their ranges, --help and --version, and the checks that need the host (a processor to pin
// to, the count of --copies all).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kvrate/measurement/host_facts.h"
#include "kvrate/record/run_record.h"

namespace kv::rate {

enum class OutputFormat { kText, kJson, kCsv };

// A label a run must have to be chosen: its key and value.
struct LabelMatch {
  std::string key, value;
  bool operator==(const LabelMatch&) const = default;
};

// Runs to compare: an id of the history (all digits); the last runs recorded ("last",
// "last:N", "last:N:label:KEY=VALUE", "label:KEY=VALUE" for the last run with that label); or
// a file that kvrate --json wrote (anything else; "./12" for a file named 12).
struct RunRef {
  enum class Kind { kId, kLast, kFile };
  Kind kind = Kind::kLast;
  int64_t id = 0;                   // with kId
  std::string file;                 // with kFile
  int count = 1;                    // with kLast: how many of the last runs
  std::optional<LabelMatch> label;  // with kLast: only the runs with this label
  bool operator==(const RunRef&) const = default;
};

// The reference a word names; OptionError for "" and for an id or a count out of range.
RunRef ParseRunRef(const std::string& option, const std::string& word);

// A label of --label TEXT: KEY=VALUE, or TEXT alone as a key with the value "".
// OptionError for an empty key or a control character.
std::pair<std::string, std::string> ParseLabel(const std::string& text);

struct CommandLine {
  enum class Action { kRun, kHistory, kCompare, kHelp, kVersion };
  Action action = Action::kRun;
  RunOptions run;
  OutputFormat format = OutputFormat::kText;  // kJson also for kvrate history --json
  bool quiet = false;
  std::string programs;  // the test programs' folder; "" for the one kvrate lies in

  // The history: --db PATH, "" for the default; --no-history records nothing.
  std::string db;
  bool noHistory = false;
  std::vector<RunRef> baseline;     // --baseline A, each time it is given: the baseline's runs
  std::optional<double> failBelow;  // --fail-below PCT, with --baseline or compare
  std::optional<double> runSpread;  // --run-spread PCT, with --fail-below
  std::string prom;                 // --prom FILE; "" for none
  Labels labels;                    // --label TEXT, each time it is given

  // kvrate history
  std::string host;         // --host NAME
  std::optional<int> last;  // --last N

  // kvrate compare A B...: A, and the runs of the baseline B
  RunRef compareA;
  std::vector<RunRef> compareB;
};

// Bad options; what() is the message after "kvrate: ", and the status is kBadOptions.
struct OptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr int kMostRatings = kMostRatingsPerTest;
constexpr int kMostCopies = kMostCopiesPerRating;
constexpr double kShortestPass = 0.1, kLongestPass = 3600.0;
constexpr int kMostListed = 1000000;
constexpr int kMostBaselineRuns = 1000;

// The words after the program name: options, and history or compare A B among them. A
// relative --programs folder is made absolute from the current folder.
CommandLine ParseCommandLine(std::span<const std::string> args);

// Checks the options against the host and resolves --copies all: a pinned processor must be
// one this process may run on, and --pin auto needs a processor per copy.
void ResolveForHost(RunOptions& options, const HostFacts& host);

std::string HelpText();
std::string VersionText();

}  // namespace kv::rate
