// The test runner's screen side: the passes (passes/) run through the console, with the
// status word and the cursor of each pass, a repeated calibration taken off the screen, and
// the ratings kept in the session.
#pragma once

#include "frontend/flow/session.h"

namespace kv {

// Chooses the programs, checks that they are there, runs the passes and sets cpuName,
// mips16 and mips32; the result file is gone afterwards. A pass without a rate
// keeps what happened in failedPass and raises the numbered error of it: a failed start of
// the command interpreter its own number (5 or 7), else the error of what the program did
// (240 to 246).
void RunTestPasses(Session& s);

}  // namespace kv
