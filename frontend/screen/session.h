// The part of the front end's program-wide state that the text-window kit and every screen
// share: the console, the probes, the window parameter block, the saved area and the kind
// of display. The information screens (frontend/info/info_session.h) and the main flow
// (frontend/flow/session.h) build the rest of the one state object on it. All of it is zero
// or empty at start.
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/probes/probes.h"
#include "frontend/screen/console.h"
#include "pc/machine.h"

namespace kv {

// The frame styles of the window parameter block.
enum FrameStyle : uint8_t { FrameNone = 0, FrameSingle = 1, FrameDouble = 2 };

// The window parameter block: the next window to draw. A caller sets the fields it needs;
// the others keep their last values.
struct WindowBlock {
  int top = 0, left = 0, bottom = 0, right = 0;
  int fg = 0, bg = 0;
  FrameStyle frame = FrameNone;

  void Place(const ScreenRect& area) {
    top = area.top;
    left = area.left;
    bottom = area.bottom;
    right = area.right;
  }
};

// A whole block: the window over area in fg on bg with the frame.
constexpr WindowBlock WindowAt(const ScreenRect& area, int fg, int bg, FrameStyle frame) {
  return {area.top, area.left, area.bottom, area.right, fg, bg, frame};
}

// The rectangle of the results window, the information screens and the dialogs.
constexpr ScreenRect kMainWindow = {5, 21, 20, 60};

struct ScreenSession {
  explicit ScreenSession(pc::Machine& m) : console(m), probes(m) {}
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;

  Console console;
  Probes probes;
  WindowBlock win;
  std::vector<uint8_t> savedArea;

  // The display is monochrome (video mode 7 when the title screen started).
  bool monoDisplay = false;
};

}  // namespace kv
