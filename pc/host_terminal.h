// The host's terminal through ncursesw: mirrors the shown text page (CP437 glyphs, the 16
// colours, blink), decodes keys from terminfo, and puts the terminal back at the end.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "pc/machine.h"

struct screen;

namespace pc::host {

class Terminal {
 public:
  // Whether the terminal on standard output shows colours by its terminfo entry and the
  // NO_COLOR variable is unset or empty. Reads terminfo only; the display is not started.
  static bool ColourDisplay();

  explicit Terminal(bool mono) : mono_(mono) {}
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Started() const { return started_; }
  // Takes over the terminal for the full-screen display: no alternate screen, raw keys.
  // When the terminal cannot be used, says why on standard error and ends the process.
  void Start();
  // Draws the 80x25 cells (character, attribute) that differ from what is on the
  // terminal, and the cursor. A terminal smaller than 80x25 shows a message instead.
  void Show(const uint8_t* cells, int cursorRow, int cursorCol, bool cursorVisible);

  struct InputEvents {
    bool interrupt = false;  // Ctrl-C was typed
    bool resized = false;
  };
  // Decodes all input that has arrived, without waiting, into PC keys.
  InputEvents Read(std::deque<KeyPress>& keys);
  void Bell();
  // Ends the full-screen display, leaving the last picture on the terminal. With row 0
  // the cursor goes to a fresh line below the screen, else to (row, col).
  void End(int row, int col);

 private:
  void SetUpColours();
  void DrawCell(int row, int col, uint8_t ch, uint8_t attr);
  void ShowTooSmall(int height, int width);
  std::string RestoreBytes() const;

  bool mono_;
  bool started_ = false;
  bool ended_ = false;
  screen* screen_ = nullptr;
  termios shellModes_{};
  bool haveShellModes_ = false;
  enum class Palette { kMono, kEight, kSixteen } palette_ = Palette::kMono;
  std::array<uint8_t, kRows * kColumns * 2> shadow_{};
  bool shadowValid_ = false;
  int tooSmallHeight_ = 0, tooSmallWidth_ = 0;
  int cursorShown_ = -1;
  int cursorRow_ = -1, cursorCol_ = -1;
};

}  // namespace pc::host
