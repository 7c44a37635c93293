// kvrate's exit statuses, each distinct, with the meaning that --help and kvrate(1) list.
#pragma once

#include <span>
#include <string>

namespace kv::rate {

enum class ExitStatus : int {
  kRated = 0,           // every test asked for was rated
  kFailed = 1,          // the system refused something kvrate needs (no working folder, ...)
  kBadOptions = 2,      // unknown option, a value out of range, or a file it cannot write
  kProgramMissing = 3,  // a test program is not in the programs folder, or cannot be run
  kNoResult = 4,        // a test program ended without a result in the expected form
  kNo32Bit = 5,         // the 32-bit program cannot start here; VELO*16 is still reported
  kBelowBaseline = 6,   // --fail-below: slower than the baseline by more than PCT%, significantly
  kNotRecorded = 7,     // rated and reported, but the history or the metrics file was not written
  kStrict = 8,     // --strict: a disturbed pass, --until-stable short, no baseline, cannot tell
  kUntrusted = 9,  // a result that disagrees with its run, or a program replaced mid-run
  kInternalError = 70,  // a fault of kvrate itself: the child stopped, no files left
  kInterrupted = 130,   // ended by Ctrl-C (or SIGTERM, SIGHUP): the child stopped, no files left
};

struct ExitStatusMeaning {
  ExitStatus status;
  const char* meaning;
  bool inUse;  // false for a status kept free for an option still to come
};

// Every status in increasing order, with a one-line meaning.
std::span<const ExitStatusMeaning> ExitStatusMeanings();

// The block of --help that lists the statuses in use: "Exit status:" and a line for each.
std::string ExitStatusHelp();

constexpr int Code(ExitStatus status) { return static_cast<int>(status); }

}  // namespace kv::rate
