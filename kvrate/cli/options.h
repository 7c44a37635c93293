// kvrate's command line: a run, kvrate history or kvrate compare A B, the options of each,
// their ranges, --help and --version, and the checks that need the host (a processor to pin
// to, the count of --copies all).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "kvrate/measurement/host_facts.h"
#include "kvrate/record/run_record.h"

namespace kv::rate {

enum class OutputFormat { kText, kJson, kCsv };

// A run to compare: an id of the history (all digits), the last run recorded ("last"), or
// a file that kvrate --json wrote (anything else; "./12" for a file named 12).
struct RunRef {
  enum class Kind { kId, kLast, kFile };
  Kind kind = Kind::kLast;
  int64_t id = 0;    // with kId
  std::string file;  // with kFile
  bool operator==(const RunRef&) const = default;
};

// The reference a word names; OptionError for "" and for an id too large.
RunRef ParseRunRef(const std::string& option, const std::string& word);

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
  std::optional<RunRef> baseline;   // --baseline A
  std::optional<double> failBelow;  // --fail-below PCT, with --baseline or compare
  std::string prom;                 // --prom FILE; "" for none

  // kvrate history
  std::string host;         // --host NAME
  std::optional<int> last;  // --last N

  // kvrate compare A B
  RunRef compareA, compareB;
};

// Bad options; what() is the message after "kvrate: ", and the status is kBadOptions.
struct OptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr int kMostRatings = kMostRatingsPerTest;
constexpr int kMostCopies = kMostCopiesPerRating;
constexpr double kShortestPass = 0.1, kLongestPass = 3600.0;
constexpr int kMostListed = 1000000;

// The words after the program name: options, and history or compare A B among them.
CommandLine ParseCommandLine(std::span<const std::string> args);

// Checks the options against the host and resolves --copies all: a pinned processor must be
// one this process may run on, and --pin auto needs a processor per copy.
void ResolveForHost(RunOptions& options, const HostFacts& host);

std::string HelpText();
std::string VersionText();

}  // namespace kv::rate
