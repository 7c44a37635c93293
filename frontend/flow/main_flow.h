// The spine of kvlite: the main sequence with its error trap, RunTests, and the F1 trap.
#pragma once

#include "frontend/flow/checks.h"
#include "frontend/flow/session.h"
#include "frontend/screen/key_traps.h"
#include "pc/machine.h"

namespace kv {

// The exit status of a run that the error trap ended: an error dialog, or Exit on a warning.
constexpr int kErrorEndStatus = 2;

// Runs the whole program on a machine; returns the exit status.
int RunKvlite(pc::Machine& machine);
// The main sequence on a prepared session: traps, title, tests, closing note, end. Returns
// the exit status: 0 after a normal end, kErrorEndStatus when the error trap ended the run.
int MainSequence(Session& s);
// The checks, the results window, the passes and the results screen until Esc.
void RunTests(Session& s, TestsStart start = TestsStart::kFresh);
// F1: the information menu over the results window's rectangle.
TrapEnd HelpTrap(Session& s);

}  // namespace kv
