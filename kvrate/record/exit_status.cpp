// The meanings of kvrate's exit statuses.
#include "kvrate/record/exit_status.h"

#include <cstdio>

#include "kvrate/reports/text_format.h"

namespace kv::rate {

namespace {

// Each meaning fits one line of --help after its number.
constexpr ExitStatusMeaning kMeanings[] = {
    {ExitStatus::kRated, "every test asked for was rated", true},
    {ExitStatus::kFailed, "the system refused what kvrate needs, or standard output took no answer",
     true},
    {ExitStatus::kBadOptions, "bad options, a run that cannot be read, or a file it cannot write",
     true},
    {ExitStatus::kProgramMissing,
     "a test program is missing from the programs folder, or cannot be run", true},
    {ExitStatus::kNoResult, "a test program left no result", true},
    {ExitStatus::kNo32Bit,
     "the 32-bit program cannot start on this host (VELO*16 is still reported)", true},
    {ExitStatus::kBelowBaseline,
     "slower than the baseline by more than --fail-below allows, significantly", true},
    {ExitStatus::kNotRecorded, "rated, but the history or the metrics file could not be written",
     true},
    {ExitStatus::kStrict,
     "with --strict: a pass was disturbed, --until-stable did not reach its target, "
     "--baseline found no run to compare with, or the gate could not tell",
     true},
    {ExitStatus::kUntrusted,
     "a test program's result cannot be trusted: its rate claims more time than its run took, "
     "or its file was replaced during the run",
     true},
    {ExitStatus::kInternalError,
     "a fault of kvrate itself: the test programs are stopped, nothing is left", true},
    {ExitStatus::kInterrupted, "interrupted (Ctrl-C, a signal): the test program is stopped", true},
};

}  // namespace

// The span views the constant table itself, which lasts as long as the program, so callers may
// keep it without copying.
std::span<const ExitStatusMeaning> ExitStatusMeanings() { return kMeanings; }

// Built from the same table that ExitStatusMeanings gives out, in table order, so a status added
// there appears in the help without a change here.
std::string ExitStatusHelp() {
  std::string text = "Exit status:\n";
  for (const ExitStatusMeaning& m : kMeanings) {
    // A status kept free stays in the table for callers of ExitStatusMeanings but gets no line in
    // the help.
    if (!m.inUse) continue;
    // Room for any int: two blanks, up to 11 characters, two blanks and the ending null make 16.
    char number[16];
    // Padding to three places lines up the meanings: 0, 70 and 130 each give a prefix of seven
    // characters.
    std::snprintf(number, sizeof number, "  %3d  ", Code(m.status));
    text += Wrapped(number, m.meaning, 80) + "\n";
  }
  return text;
}

}  // namespace kv::rate
