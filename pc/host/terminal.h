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

// The exit status of a program that refuses its terminal: standard output is not a
// terminal, TERM is unset or unknown, or the terminal cannot move its cursor.
constexpr int kUnusableTerminalStatus = 1;
// Where a program stopped by Ctrl-C or a signal leaves the cursor: the start of row 21,
// below every window, as the front end's own end does, so that the last screen stays whole
// above the shell's prompt.
constexpr int kStopRow = 21;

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
  // When the terminal cannot be used, says why in one line on standard error and ends the
  // process with kUnusableTerminalStatus.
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
  // Ends the full-screen display, leaving the last picture on the terminal and the cursor
  // at (row, col).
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
