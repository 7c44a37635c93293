// kvrate's command line: the options, their ranges, --help and --version, and the checks
// that need the host (a processor to pin to, the count of --copies all).
#pragma once

#include <span>
#include <stdexcept>
#include <string>

#include "kvrate/host_facts.h"
#include "kvrate/run_record.h"

namespace kv::rate {

enum class OutputFormat { kText, kJson, kCsv };

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion };
  Action action = Action::kRun;
  RunOptions run;
  OutputFormat format = OutputFormat::kText;
  bool quiet = false;
  std::string programs;  // the test programs' folder; "" for the one kvrate lies in
};

// Bad options; what() is the message after "kvrate: ", and the status is kBadOptions.
struct OptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr int kMostRatings = 1000;
constexpr int kMostCopies = 1024;
constexpr double kShortestPass = 0.1, kLongestPass = 3600.0;

// The options after the program name.
CommandLine ParseCommandLine(std::span<const std::string> args);

// Checks the options against the host and resolves --copies all: a pinned processor must be
// one this process may run on, and --pin auto needs a processor per copy.
void ResolveForHost(RunOptions& options, const HostFacts& host);

std::string HelpText();
std::string VersionText();

}  // namespace kv::rate
