// The spine of kvlite: the main sequence with its error trap, RunTests, and the F1 trap.
#pragma once

#include "frontend/flow/session.h"
#include "pc/machine.h"

namespace kv {

// The exit status of a run that the error trap ended: an error dialog, or Exit on a warning.
constexpr int kErrorEndStatus = 2;

// Runs the whole program on a machine; returns the exit status: 0 after a normal end,
// kErrorEndStatus when the error trap ended the run.
int RunKvlite(pc::Machine& machine);
// The main sequence on a prepared session: traps, title, tests, closing note, end.
void MainSequence(Session& s);
// The checks, the results window, the passes and the results screen; returns at once when
// the user has asked to leave.
void RunTests(Session& s);
// F1: the information menu over the results window's rectangle.
void HelpTrap(Session& s);

}  // namespace kv
