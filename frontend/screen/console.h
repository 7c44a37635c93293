// The console statements every screen uses: colour, writes at a row and column that never
// scroll, clear, cursor, display pages, a key read without waiting, pauses, sound, the
// command interpreter, the programs and the files of the current directory, the display kind
// and the command tail. Every statement that touches the screen, the keyboard, the clock or a
// program ends at a step boundary, where trapped function keys are served; the file statements do
// not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frontend/screen/key_traps.h"
#include "pc/machine.h"

namespace kv {

// The text-mode attribute of colour fg on bg: fg 16 to 31 is fg - 16, blinking.
uint8_t Attribute(int fg, int bg);

class Console {
 public:
  // The traps take their keys at the moment the keyboard delivers them.
  explicit Console(pc::Machine& machine);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  KeyTraps& Traps() { return traps_; }

  void Color(int fg, int bg);
  int Foreground() const { return fg_; }
  int Background() const { return bg_; }
  uint8_t CurrentAttribute() const { return Attribute(fg_, bg_); }

  // Moves the cursor; the first positioning of a screen may also switch it on or off.
  void Locate(int row, int col);
  // Writes CP437 text at the cursor in the current colour. A write that reaches column 80
  // goes on at column 1 of the next row; nothing is written below row 25 and the screen
  // never scrolls.
  void Print(std::string_view text);
  void PrintAt(int row, int col, std::string_view text);
  void PrintRepeat(int row, int col, uint8_t ch, int count);
  // Writes as DOS output at the cursor, before the front end has taken over the display.
  void PrintDos(std::string_view text);
  // Clears the drawing page in the current colour and homes the cursor.
  void Cls();
  void ShowCursor(bool visible);
  void CursorShape(int start, int stop);
  void SetPages(int drawing, int shown);

  // A key without waiting: "" for none, one character, or character 0 and the scan code.
  std::string Inkey();
  // What the handlers served since the last key wait took it told that wait: a menu closed
  // with Esc during a screen's own key loop still tells the next key wait, whichever it is.
  TrapEnd TakeServed() { return std::exchange(unseenServed_, TrapEnd::kNothing); }
  // Pauses for ms milliseconds of the machine's clock.
  void Pause(int ms);
  void Sound(double frequency, double ticks);
  // Runs a command line through the command interpreter and waits for it, at most
  // limitSeconds; writes what the program printed at the cursor (when its output was not
  // sent to nul) and returns how it went.
  pc::CommandResult Shell(const std::string& commandLine, double limitSeconds);
  // Whether a program file opens for reading, by its DOS name.
  bool CanOpenProgram(const std::string& name);
  // What is wrong with a program file, by its DOS name, for a test of that kind; nothing for
  // one that is whole and of that kind.
  std::optional<pc::ProgramFault> ProgramFaultOf(const std::string& name, pc::ProgramKind kind);

  // Files of the current directory by their DOS names: at most maxBytes of one's content
  // (nothing when it does not open), and its removal (the statement KILL).
  std::optional<std::string> ReadFile(const std::string& name, size_t maxBytes);
  void DeleteFile(const std::string& name);
  void Kill(const std::string& name) { DeleteFile(name); }

  // Whether the display is in the monochrome video mode 7.
  bool MonoMode() const;
  // The program's command tail, as DOS hands it over.
  std::string CommandTail() const;

  // A step boundary: the keys typed so far are delivered and the handlers of the trapped
  // presses among them run; returns what their ends tell.
  TrapEnd Step();

 private:
  pc::Machine& machine_;
  KeyTraps traps_;
  TrapEnd unseenServed_ = TrapEnd::kNothing;
  int fg_ = 7;
  int bg_ = 0;
};

}  // namespace kv
