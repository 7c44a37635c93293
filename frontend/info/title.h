// The title screen.
#pragma once

#include "frontend/screen/session.h"

namespace kv {

void ShowTitle(Session& s);

}  // namespace kv
