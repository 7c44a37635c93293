// The error and warning dialogs shown by the error trap.
#pragma once

#include "frontend/flow/session.h"

namespace kv {

// The program's own warnings: the expanded-memory one and the two extended-memory ones.
bool IsWarning(int errorNumber);

// Shows the dialog of an error in a red window over the screen that is up. The warnings
// ask Continue or Exit: Continue sets resumeTests, Exit sets quitRequested. With the test
// option nothing is shown: a warning counts as Continue, every other error as the end.
void ErrorDialog(Session& s, int errorNumber);

}  // namespace kv
