// The stand-in PC, put together from its devices: the memory map, the text display and its
// cursor, the keyboard, the timer chip, the BIOS and expanded-memory services, the speaker
// and DOS. This is the one face the front end uses. Two faces derive from it: the host face
// (a terminal) and the test face (plain data). The machine itself does what both share: the
// writes at the cursor, the keyboard's buffer and its idle, the timer chip's latch and DOS's
// side of running a program; a face supplies its clock, its directory, its way of starting a
// program and its BIOS, speaker and processor. Every change of a device's state is noted as
// activity, so that a key wait sleeps until a key only when the program did nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pc/activity.h"
#include "pc/bios.h"
#include "pc/display.h"
#include "pc/dos.h"
#include "pc/errors.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/processor_flags.h"
#include "pc/program_end.h"
#include "pc/speaker.h"
#include "pc/timer_chip.h"

namespace pc {

// The processor flags (ProcessorFlags), the BIOS, the speaker and DOS's program folder and
// directory are the face's.
class Machine : public ProcessorFlags, public Bios, public Speaker, public Dos {
 public:
  Machine();
  ~Machine() override = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- memory map ---
  const uint8_t* Memory() const { return memory_.Read().Bytes(); }
  uint8_t PeekByte(uint32_t linear) const { return memory_.Read().Peek(linear); }
  void PokeByte(uint32_t linear, uint8_t v) { memory_.Write().Poke(linear, v); }
  uint16_t PeekWord(uint32_t linear) const { return memory_.Read().PeekWord(linear); }
  void PokeWord(uint32_t linear, uint16_t v) { memory_.Write().PokeWord(linear, v); }

  // --- text display ---
  bool MonoMode() const { return PeekByte(kVideoModeByte) == kMonoVideoMode; }
  // Base of a display page's cells: B000h in mode 7 (one page only), else B800h + page*1000h.
  uint32_t PageBase(int page) const { return pc::PageBase(MonoMode(), page); }
  int DrawingPage() const { return pages_.Read().Drawing(); }
  int ShownPage() const { return pages_.Read().Shown(); }
  void SetDrawingPage(int page) { pages_.Write().SetDrawing(page, MonoMode()); }
  void SetShownPage(int page) { pages_.Write().SetShown(page, MonoMode()); }
  // Cell (row, col), 1-based, of a page: character byte then attribute byte.
  uint8_t CellChar(int page, int row, int col) const;
  uint8_t CellAttr(int page, int row, int col) const;
  void PutCell(int row, int col, uint8_t ch, uint8_t attr);  // on the drawing page
  void ClearPage(int page, uint8_t attr);

  // --- cursor ---
  int CursorRow() const { return cursor_.Read().row; }  // 1-based
  int CursorCol() const { return cursor_.Read().col; }
  void SetCursor(int row, int col);
  bool CursorVisible() const { return cursor_.Read().visible; }
  void SetCursorVisible(bool v) { cursor_.Write().visible = v; }
  int CursorStart() const { return cursor_.Read().start; }
  int CursorStop() const { return cursor_.Read().stop; }
  void SetCursorShape(int start, int stop);

  // Writes text at the cursor in attr on the drawing page and leaves the cursor after it. A
  // write that reaches column 80 goes on at column 1 of the next row; with lineEnds, a
  // carriage return goes back to column 1 and a line feed down one row. Nothing is written
  // below row 25 and the screen never scrolls: a write that runs past the last cell leaves
  // the cursor there.
  void WriteAtCursor(std::string_view text, uint8_t attr, bool lineEnds);

  // DOS output at the cursor (the version line): the text lands where the cursor is, on
  // what DOS left on the screen. The host face writes to its terminal directly while the
  // full-screen display has not started.
  virtual void TeletypeWrite(const std::string& text, uint8_t attr);

  // Brings the visible picture up to date (the host face draws the shown page; the test
  // face has nothing to do). Cheap when nothing changed.
  virtual void Refresh() {}

  // --- keyboard ---
  static constexpr size_t kKeyBufferSize = Keyboard::kBufferSize;
  using KeyHook = Keyboard::Hook;
  void SetKeyInterrupt(KeyHook takes) { keyboard_.SetInterrupt(std::move(takes)); }
  // Lets the face hand over the keys typed since the last look, without sleeping.
  void PollKeys() { CollectKeys(); }
  // With no key buffered: brings the picture up to date, idles (the host face looks at its
  // input without waiting, or, when the program has done nothing since the last idle but
  // look for keys, waits on its input until something comes; the test face moves its
  // clock), and polls again. A loop that reads the keyboard and does nothing else thus
  // sleeps until a key is typed.
  void IdleForKey();
  size_t BufferedKeys() const { return keyboard_.Buffered(); }
  // Takes the oldest buffered key; nothing when the buffer is empty.
  std::optional<KeyPress> ReadKey() { return keyboard_.Read(); }

  // --- timer chip, channel 0 (ports 40h and 43h) ---
  // The counter-latch command 00h to port 43h latches channel 0's count; two reads of port
  // 40h then give its low and its high byte.
  void OutPort(uint16_t port, uint8_t value);
  uint8_t InPort(uint16_t port);
  // The processor flags' interrupt-enable bit, for the timer read's save and restore.
  bool InterruptsEnabled() const { return interruptsEnabled_.Read(); }
  void SetInterruptsEnabled(bool on) { interruptsEnabled_.Write() = on; }
  // For a delay loop that polls channel 0's count and does nothing else (see
  // TimerChip::WaitEndNs): idles until the next moment a reading can change what the loop
  // decides, about once a period, and at once when a reading now can. The loop thus goes on
  // exactly as it would have, decision for decision. The host face sleeps; the test face
  // idles only when told to.
  void WaitForTimerCount(int reloads, uint16_t target);

  // --- DOS: running a program is activity too ---
  CommandResult RunCommand(const std::string& commandLine, double limitSeconds) override;

 protected:
  // The face hands over the keys that have arrived, each through KeyArrived; never sleeps.
  virtual void CollectKeys() = 0;
  // Called when a read found no key: idle until input may have arrived. keysOnly: nothing
  // but key reads since the last idle, so that nothing can happen before a key comes but
  // what the face brings itself (a resize, a tone's bell).
  virtual void IdleForInput(bool /*keysOnly*/) {}
  // Idles until the face's clock (ClockNs) reaches ns; the keyboard is served meanwhile.
  virtual void IdleUntilNs(uint64_t /*ns*/) {}
  // Something other than a key read happened (a face's tone, a pause).
  void NoteBusy() { activity_.Note(); }
  // One key as the keyboard delivers it, at the moment the face has it.
  void KeyArrived(const KeyPress& key) { keyboard_.Arrived(key); }

  // The count that a latch of channel 0 takes from the face's clock (TimerChip::CountAt).
  virtual uint16_t LatchChannelZero() { return TimerChip::CountAt(ClockNs()); }
  // Called after each latch (a delay loop polls the count and calls nothing else).
  virtual void AfterTimerLatch() {}

 private:
  // Declared first: every device below notes its changes here.
  Activity activity_;
  Marked<MemoryMap> memory_{activity_};
  Marked<DisplayPages> pages_{activity_};
  Marked<Cursor> cursor_{activity_};
  Marked<TimerChip> timer_{activity_};
  Marked<bool> interruptsEnabled_{activity_, true};
  // Key reads are no activity: the keyboard is the one device outside the marks.
  Keyboard keyboard_;
};

}  // namespace pc
