// Console statements over the stand-in PC.
#include "frontend/screen/console.h"

namespace kv {

// Turns screen statements into calls on the machine and keeps the current colours. Most statements
// finish in Step, which collects typed keys and runs the handlers of trapped ones, so a handler
// may run inside almost any statement. Keys reach the traps through a callback that lives as long
// as the console.
uint8_t Attribute(int fg, int bg) {
  // Colour 30 on 1 gives 0x80 | 0x10 | 0x0E = 0x9E.
  int blink = (fg & 16) ? 0x80 : 0;
  return static_cast<uint8_t>(blink | ((bg & 7) << 4) | (fg & 15));
}

Console::Console(pc::Machine& machine) : machine_(machine) {
  machine_.SetKeyInterrupt([this](const pc::KeyPress& key) { return traps_.Take(key); });
}

// The callback holds this object's address, so it must go before the traps do, and the machine
// must outlive the console.
Console::~Console() { machine_.SetKeyInterrupt(nullptr); }

void Console::Color(int fg, int bg) {
  fg_ = fg;
  bg_ = bg;
  Step();
}

void Console::Locate(int row, int col) {
  machine_.SetCursor(row, col);
  Step();
}

void Console::Print(std::string_view text) {
  machine_.WriteAtCursor(text, CurrentAttribute(), false);
  Step();
}

void Console::PrintAt(int row, int col, std::string_view text) {
  // Moves the cursor without a step of its own, so handlers run only after the text is written.
  machine_.SetCursor(row, col);
  Print(text);
}

void Console::PrintRepeat(int row, int col, uint8_t ch, int count) {
  machine_.SetCursor(row, col);
  // A negative count becomes 0 instead of converting to a huge size.
  Print(std::string(static_cast<size_t>(count > 0 ? count : 0), static_cast<char>(ch)));
}

void Console::PrintDos(std::string_view text) {
  machine_.TeletypeWrite(std::string(text), CurrentAttribute());
  Step();
}

void Console::Cls() {
  machine_.ClearPage(machine_.DrawingPage(), CurrentAttribute());
  machine_.SetCursor(1, 1);
  Step();
}

void Console::ShowCursor(bool visible) {
  machine_.SetCursorVisible(visible);
  Step();
}

void Console::CursorShape(int start, int stop) {
  machine_.SetCursorShape(start, stop);
  Step();
}

void Console::SetPages(int drawing, int shown) {
  machine_.SetDrawingPage(drawing);
  machine_.SetShownPage(shown);
  Step();
}

TrapEnd Console::Step() {
  machine_.PollKeys();
  TrapEnd end = TrapEnd::kNothing;
  if (traps_.AnyPending()) {
    // The interrupted screen goes on in its own colour and at its own cursor position.
    const int fg = fg_, bg = bg_;
    const int row = machine_.CursorRow(), col = machine_.CursorCol();
    machine_.Refresh();
    end = traps_.Serve();
    fg_ = fg;
    bg_ = bg;
    machine_.SetCursor(row, col);
    unseenServed_ = Then(unseenServed_, end);
  }
  return end;
}

std::string Console::Inkey() {
  Step();
  // Idles only with nothing buffered; the second step then delivers what arrived and serves its
  // traps.
  if (machine_.BufferedKeys() == 0) {
    machine_.IdleForKey();
    Step();
  }
  auto key = machine_.ReadKey();
  if (!key) return "";
  // The explicit length keeps the zero character: F10, scan code 0x44, returns two characters, 0
  // and 'D'.
  if (key->ch == 0) return std::string(1, '\0') + static_cast<char>(key->scan);
  return std::string(1, static_cast<char>(key->ch));
}

void Console::Pause(int ms) {
  machine_.Refresh();
  machine_.Sleep(ms);
  Step();
}

void Console::Sound(double frequency, double ticks) {
  machine_.Sound(frequency, ticks);
  Step();
}

pc::CommandResult Console::Shell(const std::string& commandLine, double limitSeconds) {
  machine_.Refresh();
  pc::CommandResult result = machine_.RunCommand(commandLine, limitSeconds);
  // DOS writes a program's output at the cursor, its carriage returns and line feeds too.
  if (result.error == 0) machine_.WriteAtCursor(result.output, CurrentAttribute(), true);
  // Handlers run before the caller sees the result, even when the command failed.
  Step();
  return result;
}

bool Console::CanOpenProgram(const std::string& name) { return machine_.CanOpenProgram(name); }

std::optional<pc::ProgramFault> Console::ProgramFaultOf(const std::string& name,
                                                        pc::ProgramKind kind) {
  return machine_.ProgramFaultOf(name, kind);
}

std::optional<std::string> Console::ReadFile(const std::string& name, size_t maxBytes) {
  return machine_.ReadWholeFile(name, maxBytes);
}

void Console::DeleteFile(const std::string& name) { machine_.DeleteFile(name); }

bool Console::MonoMode() const { return machine_.MonoMode(); }

std::string Console::CommandTail() const { return machine_.CommandTail(); }

}  // namespace kv
