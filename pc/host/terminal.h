// The host's terminal through ncursesw: mirrors the shown text page (CP437 glyphs in a UTF-8
// locale, the terminal's line-drawing set and ASCII in any other; the 16 colours, as the PC's
// own RGB values on a direct-colour terminal; blink), reads its keys itself (KeyDecoder),
// follows resizes, suspends on Ctrl-Z and notices when the terminal goes away, and puts the
// terminal back at the end.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host/key_decoder.h"
#include "pc/machine.h"

struct screen;

namespace pc::host {

// The exit status of a program that refuses its terminal: standard output or standard input
// is not a terminal, or not the same one, TERM is unset or unknown, or the terminal cannot
// move its cursor.
constexpr int kUnusableTerminalStatus = 1;
// Where a program stopped by Ctrl-C or a signal leaves the cursor: the start of row 21,
// below every window, as the front end's own end does, so that the last screen stays whole
// above the shell's prompt.
constexpr int kStopRow = 21;
// How much of what comes on standard error while the display runs is kept for its end.
constexpr int kHeldStandardErrorBytes = 1 << 20;

// CP437 text as DOS output in the locale's character set: UTF-8, or the ASCII stand-ins of
// the glyphs in any other; carriage returns, line feeds, bells and backspaces stay.
std::string DosOutputText(std::string_view cp437);

// Words joined by blanks in rows of at most width characters, a row broken at a blank; a word
// wider than a row is broken where the row ends.
std::vector<std::string> BreakAtBlanks(const std::vector<std::string>& words, int width);

// The message a terminal smaller than 80x25 shows, in rows of at most width characters,
// broken at blanks but never inside a size ("80 x 25").
std::vector<std::string> TooSmallMessage(int width, int height);

class Terminal {
 public:
  // Whether the terminal on standard output shows colours by its terminfo entry and the
  // NO_COLOR variable is unset or empty. Reads terminfo only; the display is not started.
  static bool ColourDisplay();

  explicit Terminal(bool mono);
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
  // The too-small message is showing.
  bool TooSmall() const { return tooSmallWidth_ != 0; }

  struct Input {
    std::vector<TerminalInput> inputs;  // keys, Ctrl-C and Ctrl-Z, in the order typed
    bool resized = false;               // the picture is to be drawn anew
    bool suspendRequested = false;      // SIGTSTP came from outside
    bool hangUp = false;                // the terminal has gone away
  };
  // Everything that has come since the last look, without waiting: the bytes typed, decoded
  // (a sequence whose delay has run out ends as its key), and the terminal's signals.
  Input Read(uint64_t nowNs);
  // A descriptor that is readable while input or a terminal signal waits to be read (for
  // a poll); -1 before the display starts.
  int WaitFd() const { return waitFd_; }
  // When Read must look again to end a sequence begun; nothing while none is.
  std::optional<uint64_t> InputDeadline() const;
  // Makes WaitFd readable; from any thread.
  void WakeUp();
  void Bell();
  // Ctrl-Z: the terminal put back for the shell, the program's job stopped as the
  // terminal's suspend key stops it; once continued, the terminal taken again and the whole
  // picture drawn anew at the next Show.
  void Suspend();
  // Ends the full-screen display, leaving the last picture on the terminal and the cursor
  // at (row, col).
  void End(int row, int col);

 private:
  void SetUpColours();
  void DrawCell(int row, int col, uint8_t ch, uint8_t attr);
  void ShowTooSmall(int height, int width);
  std::string RestoreBytes() const;
  // From now until the end, standard error on the terminal (of kvlite and of every library
  // in it) goes to a pipe instead, not over the picture; End shows what came.
  void HoldStandardError();
  void KeepRestore();
  void FollowSize();

  bool mono_;
  bool started_ = false;
  bool ended_ = false;
  bool utf8_ = true;
  screen* screen_ = nullptr;
  termios shellModes_{};
  bool haveShellModes_ = false;
  enum class Palette { kMono, kEight, kSixteen, kDirect } palette_ = Palette::kMono;
  std::array<uint8_t, kRows * kColumns * 2> shadow_{};
  bool shadowValid_ = false;
  int tooSmallHeight_ = 0, tooSmallWidth_ = 0;
  int cursorShown_ = -1;
  int cursorRow_ = -1, cursorCol_ = -1;
  std::unique_ptr<KeyDecoder> decoder_;
  int waitFd_ = -1;
};

}  // namespace pc::host
