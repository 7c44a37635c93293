// The error and warning dialogs shown by the error trap.
#pragma once

#include "frontend/flow/session.h"

namespace kv {

// The program's own warnings: the expanded-memory one and the two extended-memory ones.
bool IsWarning(int errorNumber);

// How an error dialog was answered.
enum class DialogAnswer {
  // C on a warning, or a warning under the test option: the tests start again.
  kContinue,
  // E on a warning.
  kExit,
  // The key that closes a dialog without a question.
  kDismissed,
  // Esc closed the expanded-memory warning's first page, then C answered: the user has asked
  // to leave, so the tests do not start again.
  kQuit,
};

// Shows the dialog of an error in a red window over the screen that is up; the warnings ask
// Continue or Exit. With the test option nothing is shown for a warning, which counts as
// Continue; every other error is shown and ends the run.
DialogAnswer ErrorDialog(Session& s, int errorNumber);

}  // namespace kv
