// DrawWindow, WaitKey, SaveArea and RestoreArea.
#include "frontend/screen/window_kit.h"

#include <cmath>

#include "frontend/probes/probes.h"

namespace kv {

int RoundToInt(float v) { return static_cast<int>(std::nearbyint(v)); }

namespace {

struct FrameChars {
  uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};
constexpr FrameChars kSingle = {218, 191, 192, 217, 196, 179};
constexpr FrameChars kDouble = {201, 187, 200, 188, 205, 186};

}  // namespace

void DrawWindow(Session& s, const float& exitHint) {
  Console& con = s.console;
  const int top = RoundToInt(s.win.top), left = RoundToInt(s.win.left);
  const int bottom = RoundToInt(s.win.bottom), right = RoundToInt(s.win.right);
  const int fg = RoundToInt(s.win.fg), bg = RoundToInt(s.win.bg);
  con.Color(fg, bg);
  for (int row = top; row <= bottom; ++row) con.PrintRepeat(row, left, ' ', right - left + 1);
  if (s.win.frame != 1.0f && s.win.frame != 2.0f) return;
  const FrameChars& f = s.win.frame == 1.0f ? kSingle : kDouble;
  con.PrintRepeat(top, left, f.topLeft, 1);
  con.PrintRepeat(top, right, f.topRight, 1);
  con.PrintRepeat(bottom, left, f.bottomLeft, 1);
  con.PrintRepeat(bottom, right, f.bottomRight, 1);
  con.PrintRepeat(top, left + 1, f.horizontal, right - left - 1);
  con.PrintRepeat(bottom, left + 1, f.horizontal, right - left - 1);
  for (int row = top + 1; row <= bottom - 1; ++row) {
    con.PrintRepeat(row, left, f.vertical, 1);
    con.PrintRepeat(row, right, f.vertical, 1);
  }
  if (s.win.frame == 1.0f) return;
  if (exitHint == 1.0f) {
    con.Color(15, bg);
    con.PrintAt(20, 25, " Press any key or Esc to exit ");
  }
  con.Color(15, bg);
}

void WaitKey(Session& s) {
  std::string key;
  while ((key = s.console.Inkey()).empty()) {
  }
  if (key == "\x1b" && s.menuClosed != 1.0f) s.quitRequested = 1;
  s.menuClosed = 0;
}

void SaveArea(Session& s, int16_t top, int16_t bottom, int16_t left, int16_t right) {
  int rows = bottom - top + 1, cols = right - left + 1;
  s.savedArea.assign(rows > 0 && cols > 0 ? static_cast<size_t>(2 * rows * cols) : 0, 0);
  SaveScreenRect(s.machine, top, left, bottom, right, s.savedArea.data(), s.monoDisplay);
  s.console.Step();
}

void RestoreArea(Session& s, int16_t top, int16_t bottom, int16_t left, int16_t right) {
  int rows = bottom - top + 1, cols = right - left + 1;
  if (rows > 0 && cols > 0 && s.savedArea.size() >= static_cast<size_t>(2 * rows * cols))
    RestoreScreenRect(s.machine, top, left, bottom, right, s.savedArea.data(), s.monoDisplay);
  s.console.Step();
}

}  // namespace kv
