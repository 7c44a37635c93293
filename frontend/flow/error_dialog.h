// The error and warning dialogs shown by the error trap.
#pragma once

#include "frontend/screen/session.h"

namespace kv {

void ErrorDialog(Session& s, int errorNumber);

}  // namespace kv
