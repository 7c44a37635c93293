// The information menu and the F3 ordering trap.
#pragma once

#include "frontend/info/info_session.h"

namespace kv {

// The menu until Esc closes it, with the pages of each topic chosen.
void InfoMenu(InfoSession& s);
void DrawMenu(InfoSession& s);
void MenuStep(InfoSession& s);
// F3: the ordering topic's pages over the results window's rectangle, without the menu.
TrapEnd OrderingTrap(InfoSession& s);

}  // namespace kv
