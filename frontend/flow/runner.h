// The test runner's screen side: the passes (passes/) run through the console, with the
// status word and the cursor of each pass, a repeated calibration taken off the screen, and
// the ratings kept in the session.
#pragma once

#include "frontend/flow/session.h"

namespace kv {

// Chooses the programs, checks that they are there, runs the passes and sets cpuName,
// rating, mips16 and mips32; the result file is gone afterwards. A pass without a rate
// raises its numbered error: a failed start its own number, no result file error 53 (the
// dialog then names the program), an empty one error 62.
void RunTestPasses(Session& s);

}  // namespace kv
