// The text-window kit: framed windows from the window parameter block, the key wait that
// tells whether Esc ended it, and the one saved screen rectangle.
#pragma once

#include "frontend/screen/session.h"

namespace kv {

// The integer of a single where a screen needs one: nearest, ties to even.
int RoundToInt(float v);

void DrawWindow(ScreenSession& s, bool exitHint);

// What ended a key wait: a key, or Esc as the user's request to leave.
enum class WaitEnd { kKey, kQuit };
// Waits for one key, serving the trapped keys meanwhile. An Esc after the information menu
// closed with its own Esc during the wait only closes the menu: it ends the wait as a key.
WaitEnd WaitKey(ScreenSession& s);
void SaveArea(ScreenSession& s, const ScreenRect& area);
void RestoreArea(ScreenSession& s, const ScreenRect& area);

}  // namespace kv
