// The text-window kit: framed windows from the window parameter block, the key wait that
// records Esc, and the one saved screen rectangle.
#pragma once

#include "frontend/screen/session.h"

namespace kv {

// The integer of a single where a screen needs one: nearest, ties to even.
int RoundToInt(float v);

void DrawWindow(ScreenSession& s, bool exitHint);
void WaitKey(ScreenSession& s);
void SaveArea(ScreenSession& s, const ScreenRect& area);
void RestoreArea(ScreenSession& s, const ScreenRect& area);

}  // namespace kv
