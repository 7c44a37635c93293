// The spine of kvlite: the main sequence with its error trap, RunTests, and the F1 trap.
#pragma once

#include "frontend/screen/session.h"

namespace kv {

// Runs the whole program on a machine; returns the exit status (always 0).
int RunKvlite(pc::Machine& machine);
// The main sequence on a prepared session.
void MainSequence(Session& s);
void RunTests(Session& s);
void HelpTrap(Session& s);

}  // namespace kv
