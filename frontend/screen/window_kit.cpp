// DrawWindow, WaitKey, SaveArea and RestoreArea.
#include "frontend/screen/window_kit.h"

#include <cmath>

#include "pc/cp437.h"

namespace kv {

// Draws framed windows from the session's window block, waits for keys, and keeps one screen
// rectangle to put back later. The functions share the ScreenSession: its console prints and reads
// keys, its probes copy the screen, and savedArea is the buffer that SaveArea fills and
// RestoreArea reads. RestoreArea needs an earlier SaveArea of the same rectangle, since the buffer
// holds no coordinates.
int RoundToInt(float v) { return static_cast<int>(std::nearbyint(v)); }

namespace {

struct FrameChars {
  uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};
constexpr FrameChars kSingle = {pc::glyph::kSingleTopLeft,    pc::glyph::kSingleTopRight,
                                pc::glyph::kSingleBottomLeft, pc::glyph::kSingleBottomRight,
                                pc::glyph::kSingleHorizontal, pc::glyph::kSingleVertical};
constexpr FrameChars kDouble = {pc::glyph::kDoubleTopLeft,    pc::glyph::kDoubleTopRight,
                                pc::glyph::kDoubleBottomLeft, pc::glyph::kDoubleBottomRight,
                                pc::glyph::kDoubleHorizontal, pc::glyph::kDoubleVertical};

}  // namespace

void DrawWindow(ScreenSession& s, bool exitHint) {
  Console& con = s.console;
  const WindowBlock& w = s.win;
  con.Color(w.fg, w.bg);
  for (int row = w.top; row <= w.bottom; ++row)
    con.PrintRepeat(row, w.left, ' ', w.right - w.left + 1);
  if (w.frame != FrameSingle && w.frame != FrameDouble) return;
  const FrameChars& f = w.frame == FrameSingle ? kSingle : kDouble;
  con.PrintRepeat(w.top, w.left, f.topLeft, 1);
  con.PrintRepeat(w.top, w.right, f.topRight, 1);
  con.PrintRepeat(w.bottom, w.left, f.bottomLeft, 1);
  con.PrintRepeat(w.bottom, w.right, f.bottomRight, 1);
  // The corners take one column each: from left 10 to right 20 the window is 11 columns wide and
  // the line between the corners 9.
  con.PrintRepeat(w.top, w.left + 1, f.horizontal, w.right - w.left - 1);
  con.PrintRepeat(w.bottom, w.left + 1, f.horizontal, w.right - w.left - 1);
  for (int row = w.top + 1; row <= w.bottom - 1; ++row) {
    con.PrintRepeat(row, w.left, f.vertical, 1);
    con.PrintRepeat(row, w.right, f.vertical, 1);
  }
  // Only a double frame gets past this line, so exitHint has no effect on a single frame.
  if (w.frame == FrameSingle) return;
  if (exitHint) {
    con.Color(15, w.bg);
    con.PrintAt(20, 25, " Press any key or Esc to exit ");
  }
  con.Color(15, w.bg);
}

WaitEnd WaitKey(ScreenSession& s) {
  for (;;) {
    const std::string key = s.console.Inkey();
    if (key.empty()) continue;
    // What was served is asked after a key has arrived, so a menu closed during this wait counts.
    const bool escClosesMenu = s.console.TakeServed() == TrapEnd::kMenuClosed;
    return key == "\x1b" && !escClosesMenu ? WaitEnd::kQuit : WaitEnd::kKey;
  }
}

void SaveArea(ScreenSession& s, const ScreenRect& area) {
  s.savedArea.assign(SavedBytes(area), 0);
  s.probes.SaveScreenRect(area, s.savedArea.data(), s.monoDisplay ? 1 : 0);
  s.console.Step();
}

void RestoreArea(ScreenSession& s, const ScreenRect& area) {
  const size_t bytes = SavedBytes(area);
  // A buffer smaller than the rectangle is not read; the screen then stays as it is, and only the
  // step is taken.
  if (bytes > 0 && s.savedArea.size() >= bytes)
    s.probes.RestoreScreenRect(area, s.savedArea.data(), s.monoDisplay ? 1 : 0);
  s.console.Step();
}

}  // namespace kv
