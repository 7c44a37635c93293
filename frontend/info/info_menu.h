// The information menu and the F3 ordering trap.
#pragma once

#include "frontend/info/info_session.h"

namespace kv {

void InfoMenu(InfoSession& s);
void DrawMenu(InfoSession& s);
void MenuStep(InfoSession& s);
void OrderingTrap(InfoSession& s);

}  // namespace kv
