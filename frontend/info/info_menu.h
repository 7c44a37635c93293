// The information menu and the F3 ordering trap.
#pragma once

#include "frontend/screen/session.h"

namespace kv {

void InfoMenu(Session& s);
void DrawMenu(Session& s);
void MenuStep(Session& s);
void OrderingTrap(Session& s);

}  // namespace kv
