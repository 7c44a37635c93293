// The parts of the stand-in PC that both faces share, over its devices: the cells of the
// display pages, the cursor, the writes at the cursor, the keyboard's idle, the timer chip's
// ports and the activity of running a program.
#include "pc/machine.h"

namespace pc {

// PageBase picks the cell memory by this byte, so it is set before anything draws: pages start out
// in the colour layout.
Machine::Machine() { PokeByte(kVideoModeByte, kColourVideoMode); }

uint8_t Machine::CellChar(int page, int row, int col) const {
  return PeekByte(PageBase(page) + CellOffset(row, col));
}

uint8_t Machine::CellAttr(int page, int row, int col) const {
  return PeekByte(PageBase(page) + CellOffset(row, col) + 1);
}

// Cells outside the screen are dropped here, so callers may pass any position; SetCursor stores
// its values without a check.
void Machine::PutCell(int row, int col, uint8_t ch, uint8_t attr) {
  if (row < 1 || row > kRows || col < 1 || col > kColumns) return;
  const uint32_t at = PageBase(DrawingPage()) + CellOffset(row, col);
  PokeByte(at, ch);
  PokeByte(at + 1, attr);
}

void Machine::ClearPage(int page, uint8_t attr) {
  const uint32_t base = PageBase(page);
  for (int i = 0; i < kRows * kColumns; ++i) {
    PokeByte(base + 2 * i, ' ');
    PokeByte(base + 2 * i + 1, attr);
  }
}

void Machine::SetCursor(int row, int col) {
  Cursor& cursor = cursor_.Write();
  cursor.row = row;
  cursor.col = col;
}

void Machine::SetCursorShape(int start, int stop) {
  Cursor& cursor = cursor_.Write();
  cursor.start = start;
  cursor.stop = stop;
}

// Works on local copies and stores the cursor once at the end. With "abc" at row 25, column 79, a
// and b fill columns 79 and 80, row becomes 26, c is dropped and the cursor is put back to (25,
// 80). A line feed on row 25 ends there too.
void Machine::WriteAtCursor(std::string_view text, uint8_t attr, bool lineEnds) {
  int row = CursorRow();
  int col = CursorCol();
  for (char c : text) {
    if (row > kRows) break;
    if (lineEnds && c == '\r') {
      col = 1;
    } else if (lineEnds && c == '\n') {
      ++row;
    } else {
      PutCell(row, col, static_cast<uint8_t>(c), attr);
      if (++col > kColumns) {
        col = 1;
        ++row;
      }
    }
  }
  if (row > kRows) {
    row = kRows;
    col = kColumns;
  }
  SetCursor(row, col);
}

void Machine::TeletypeWrite(const std::string& text, uint8_t attr) {
  WriteAtCursor(text, attr, true);
}

void Machine::IdleForKey() {
  if (keyboard_.Buffered() != 0) return;
  // Drawn before the idle, which may last until a key comes and would leave an old picture up.
  Refresh();
  IdleForInput(!activity_.TakeBusy());
  CollectKeys();
}

void Machine::WaitForTimerCount(int reloads, uint16_t target) {
  IdleUntilNs(TimerChip::WaitEndNs(ClockNs(), timer_.Read().Latched(), reloads, target));
}

void Machine::OutPort(uint16_t port, uint8_t value) {
  NoteBusy();
  if (port != 0x43 || value != 0x00) return;  // only channel 0's latch command
  // The count is taken before AfterTimerLatch, where the host face sleeps, so that pause is not in
  // the latched value.
  timer_.Write().Latch(LatchChannelZero());
  AfterTimerLatch();
}

uint8_t Machine::InPort(uint16_t port) {
  NoteBusy();
  if (port != 0x40) return 0xFF;
  // Goes through Write because reading changes the chip: the low byte comes first, then the high.
  return timer_.Write().ReadPort40();
}

CommandResult Machine::RunCommand(const std::string& commandLine, double limitSeconds) {
  NoteBusy();
  // The qualified call reaches the base version; an unqualified one would call this override again
  // without end.
  return Dos::RunCommand(commandLine, limitSeconds);
}

}  // namespace pc
