// The text-window kit: framed windows from the window parameter block, the key wait that
// records Esc, and the one saved screen rectangle.
#pragma once

#include <cstdint>

#include "frontend/screen/session.h"

namespace kv {

// Integer of a single as the kit uses it: nearest, ties to even.
int RoundToInt(float v);

void DrawWindow(Session& s, const float& exitHint);
void WaitKey(Session& s);
void SaveArea(Session& s, int16_t top, int16_t bottom, int16_t left, int16_t right);
void RestoreArea(Session& s, int16_t top, int16_t bottom, int16_t left, int16_t right);

}  // namespace kv
