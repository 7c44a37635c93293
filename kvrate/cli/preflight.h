// What a rating checks before its first pass, so that no rating is made for nothing: the
// options against this host, the files written after the run, the open-file limit for the
// copies, and the test programs in their folder.
#pragma once

#include <cstdint>
#include <string>

#include "kvrate/cli/options.h"
#include "kvrate/history/history_commands.h"
#include "kvrate/measurement/host_facts.h"
#include "passes/passes.h"

namespace kv::rate {

// The options resolved for this host (a processor to pin to, the count of --copies all),
// every file kvrate writes after the run one it may write, and the copies within the
// open-file limit, raised to its hard limit first. OptionError says what is wrong.
void CheckBeforeRating(const CommandLine& line, const HistoryPlace& place, const HostFacts& host,
                       RunOptions& options);

// The programs that the tests asked for need, missing from the folder or not to be run
// there: an error line, or "".
std::string MissingProgram(const std::string& folder, const passes::ProgramChoice& choice,
                           int16_t cpuClass, OnlyTest only);

}  // namespace kv::rate
