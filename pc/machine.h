// The stand-in PC: real-mode memory, text display, keyboard, timer chip, BIOS and EMM
// interrupts, speaker, and the DOS services the front end uses. Two faces derive from it:
// the host face (a terminal) and the test face (plain data). The machine itself does what
// both faces share: the timer chip's latch, DOS names, the command interpreter's side of
// running a program and the writes at the cursor; a face supplies its clock, its directory
// and its way of starting a program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/errors.h"
#include "pc/processor_flags.h"
#include "pc/program_end.h"

namespace pc {

// Real-mode linear addresses.
constexpr uint32_t kMemorySize = 0x100000;
constexpr uint32_t kVideoModeByte = 0x449;     // 0040:0049
constexpr uint32_t kColourTextBase = 0xB8000;  // B800:0000, page 0; page 1 at +1000h
constexpr uint32_t kMonoTextBase = 0xB0000;    // B000:0000
constexpr uint32_t kPageBytes = 0x1000;
constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr uint8_t kMonoVideoMode = 7;
constexpr uint8_t kColourVideoMode = 3;

constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 4) + offset;
}

// One key as the BIOS gives it: a character, or character 0 and a scan code.
struct KeyPress {
  uint8_t ch = 0;
  uint8_t scan = 0;
  bool operator==(const KeyPress&) const = default;
};

namespace scan {
constexpr uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65, kF8 = 66,
                  kF9 = 67, kF10 = 68;
constexpr uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
                  kPgDn = 81, kIns = 82, kDel = 83;
}  // namespace scan

struct EmmRegisters {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

// A command line as the front end builds it: "PROGRAM ARG" or "PROGRAM ARG > nul".
struct ParsedCommand {
  std::string program;
  std::vector<std::string> arguments;
  bool toNul = false;
};
ParsedCommand ParseCommandLine(const std::string& line);

// Case-blind DOS name comparison.
bool SameDosName(const std::string& a, const std::string& b);
// The entries whose names match a DOS name case-blind, the exact spelling first; nothing for a
// name with a folder part.
std::vector<std::string> MatchingDosNames(const std::vector<std::string>& entries,
                                          const std::string& name);

// The processor flags (ProcessorFlags) are the face's, for the generation test.
class Machine : public ProcessorFlags {
 public:
  Machine();
  ~Machine() override = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- memory map ---
  uint8_t* Memory() { return memory_.get(); }
  const uint8_t* Memory() const { return memory_.get(); }
  uint8_t PeekByte(uint32_t linear) const { return memory_[linear % kMemorySize]; }
  void PokeByte(uint32_t linear, uint8_t v) {
    memory_[linear % kMemorySize] = v;
    busy_ = true;
  }
  uint16_t PeekWord(uint32_t linear) const;
  void PokeWord(uint32_t linear, uint16_t v);

  // --- text display ---
  bool MonoMode() const { return PeekByte(kVideoModeByte) == kMonoVideoMode; }
  // Base of a display page's cells: B000h in mode 7 (one page only), else B800h + page*1000h.
  uint32_t PageBase(int page) const;
  int DrawingPage() const { return drawingPage_; }
  int ShownPage() const { return shownPage_; }
  void SetDrawingPage(int page);
  void SetShownPage(int page);
  // Cell (row, col), 1-based, of a page: character byte then attribute byte.
  uint8_t CellChar(int page, int row, int col) const;
  uint8_t CellAttr(int page, int row, int col) const;
  void PutCell(int row, int col, uint8_t ch, uint8_t attr);  // on the drawing page
  void ClearPage(int page, uint8_t attr);

  int CursorRow() const { return cursorRow_; }  // 1-based
  int CursorCol() const { return cursorCol_; }
  void SetCursor(int row, int col);
  bool CursorVisible() const { return cursorVisible_; }
  void SetCursorVisible(bool v) {
    cursorVisible_ = v;
    busy_ = true;
  }
  int CursorStart() const { return cursorStart_; }
  int CursorStop() const { return cursorStop_; }
  void SetCursorShape(int start, int stop) {
    cursorStart_ = start;
    cursorStop_ = stop;
    busy_ = true;
  }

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
  // The keyboard interrupt decides what a key is at the moment it arrives: a key that the
  // hook takes (an enabled trapped key) never enters the buffer; every other key enters it
  // as an ordinary key, or is dropped when the buffer is full, as the PC's was at 15 keys.
  static constexpr size_t kKeyBufferSize = 15;
  using KeyHook = std::function<bool(const KeyPress&)>;
  void SetKeyInterrupt(KeyHook takes) { keyInterrupt_ = std::move(takes); }
  // Lets the face hand over the keys typed since the last look, without sleeping.
  void PollKeys() { CollectKeys(); }
  // With no key buffered: brings the picture up to date, idles (the host face looks at its
  // input without waiting, or, when the program has done nothing since the last idle but
  // look for keys, waits on its input until something comes; the test face moves its
  // clock), and polls again. A loop that reads the keyboard and does nothing else thus
  // sleeps until a key is typed.
  void IdleForKey();
  size_t BufferedKeys() const { return keyBuffer_.size(); }
  // Takes the oldest buffered key; nothing when the buffer is empty.
  std::optional<KeyPress> ReadKey();

  // --- timer chip, channel 0 (ports 40h and 43h) ---
  // The counter-latch command 00h to port 43h latches channel 0's count; two reads of port
  // 40h then give its low and its high byte.
  void OutPort(uint16_t port, uint8_t value);
  uint8_t InPort(uint16_t port);
  // The processor flags' interrupt-enable bit, for the timer read's save and restore.
  bool InterruptsEnabled() const { return interruptsEnabled_; }
  void SetInterruptsEnabled(bool on) { interruptsEnabled_ = on; }
  // For a delay loop that polls channel 0's count and does nothing else, and that waits for
  // `reloads` more reloads of the counter and then, in the period after the last of them, for
  // the count to fall to `target` (or for one more reload): idles until the next moment a
  // reading can change what the loop decides, about once a period, and at once when a
  // reading now can. The loop thus goes on exactly as it would have, decision for decision.
  // The host face sleeps; the test face idles only when told to.
  void WaitForTimerCount(int reloads, uint16_t target);
  // How late, in timer input clocks (about 6.9 ms), a wake may come and still show a reload
  // as a rise over the reading before it.
  static constexpr uint64_t kTimerWaitMargin = 8192;
  // The face's clock time at which WaitForTimerCount ends when called at nowNs with the count
  // of the last reading.
  static uint64_t TimerWaitEndNs(uint64_t nowNs, uint16_t lastCount, int reloads, uint16_t target);

  // --- BIOS and EMM ---
  // INT 15h AH=88h: returns false with carry set; true with AX = KB above 1 MB.
  virtual bool ExtendedMemoryQuery(uint16_t& ax) = 0;
  // INT 67h, registers in and out. Without a manager the registers come back unchanged.
  virtual void Int67(EmmRegisters& regs) = 0;

  // --- speaker: a tone of a frequency for a number of clock ticks (18.2 per second) ---
  virtual void Sound(double frequency, double ticks) = 0;

  // --- DOS ---
  virtual std::string CommandTail() const = 0;
  // Runs a command line ("PROGRAM ARG" or "PROGRAM ARG > nul") through the command
  // interpreter and waits for it to end, at most limitSeconds of the machine's clock: a
  // program still running then is ended with everything it started (kPastLimit). The
  // program is a file of the program folder, found case-blind and started by its full name
  // without a shell, in the current directory, its standard error sent to nul; an unknown
  // one does not start ("Bad command or file name").
  virtual CommandResult RunCommand(const std::string& commandLine, double limitSeconds);
  // Whether a program of the program folder opens for reading, by its DOS name.
  bool CanOpenProgram(const std::string& name);
  // The entries of the current directory whose names match a DOS name case-blind, the exact
  // spelling first; nothing for a name with a directory part.
  std::vector<std::string> MatchingDosNames(const std::string& name);
  // Files of the current directory by their DOS names: regular files only, never reached
  // through a link.
  bool CanOpenForReading(const std::string& name);
  // At most maxBytes of the content, or nothing when the file cannot be opened.
  std::optional<std::string> ReadWholeFile(const std::string& name, size_t maxBytes = SIZE_MAX);
  // Every spelling is removed, so that no older copy can be found afterwards.
  void DeleteFile(const std::string& name);
  // Milliseconds of the machine's own clock, for pauses outside the timer chip.
  virtual void Sleep(int ms) = 0;

 protected:
  // The face hands over the keys that have arrived, each through KeyArrived; never sleeps.
  virtual void CollectKeys() = 0;
  // Called when a read found no key: idle until input may have arrived. keysOnly: nothing
  // but key reads since the last idle, so that nothing can happen before a key comes but
  // what the face brings itself (a resize, a tone's bell).
  virtual void IdleForInput(bool /*keysOnly*/) {}
  // Idles until the face's clock reaches ns; the keyboard is served meanwhile.
  virtual void IdleUntilNs(uint64_t /*ns*/) {}
  // The nanoseconds of the face's clock during which the program was suspended (Ctrl-Z), so
  // far: no program's time limit runs on while it and its program stand still.
  virtual uint64_t SuspendedNs() const { return 0; }
  // Something other than a key read happened (a face's tone, a pause).
  void NoteBusy() { busy_ = true; }
  // One key as the keyboard delivers it, at the moment the face has it.
  void KeyArrived(const KeyPress& key);

  // The face's clock in nanoseconds, on which the timer chip counts.
  virtual uint64_t ClockNs() = 0;
  // The count that a latch of channel 0 takes: the face's clock at 1193182 input clocks a
  // second, the count falling by 2 a clock from 65536 and wrapping every 32768 clocks.
  virtual uint16_t LatchChannelZero() { return TimerCountAt(ClockNs()); }
  static uint16_t TimerCountAt(uint64_t clockNs);
  // Called after each latch (a delay loop polls the count and calls nothing else).
  virtual void AfterTimerLatch() {}

  // The face's current directory: the names of its entries, and what can be done with one
  // entry by its exact name. No entry is reached through a link.
  virtual std::vector<std::string> DirectoryEntries() = 0;
  virtual bool IsRegularFile(const std::string& entry) = 0;
  virtual bool OpensForReading(const std::string& entry) = 0;
  virtual std::optional<std::string> ReadEntry(const std::string& entry, size_t maxBytes) = 0;
  virtual void RemoveEntry(const std::string& entry) = 0;

  // The face's program folder: the names of its entries, and whether one is a program file
  // that opens for reading.
  virtual std::vector<std::string> ProgramEntries() = 0;
  virtual bool ProgramOpens(const std::string& entry) = 0;
  // Starts the program of a program-folder entry with its arguments in the current
  // directory; its output is kept unless it goes to nul. False, with result filled, when
  // it did not start.
  virtual bool StartProgram(const std::string& entry, const std::vector<std::string>& arguments,
                            bool toNul, CommandResult& result) = 0;
  // Waits at most ns of the machine's clock for the started program to end (the face may
  // serve its keyboard meanwhile); true once it has ended, with result filled.
  virtual bool AwaitProgram(uint64_t ns, CommandResult& result) = 0;
  // Ends the started program and everything it started, at once.
  virtual void EndProgram(CommandResult& result) = 0;

 private:
  // Zeroed by the system as it is first touched: of the megabyte only the pages the program
  // writes (the vectors, the BIOS data, the text pages) cost memory.
  struct FreeMemory {
    void operator()(uint8_t* memory) const;
  };
  std::unique_ptr<uint8_t[], FreeMemory> memory_;
  KeyHook keyInterrupt_;
  std::deque<KeyPress> keyBuffer_;
  int drawingPage_ = 0;
  int shownPage_ = 0;
  int cursorRow_ = 1;
  int cursorCol_ = 1;
  bool cursorVisible_ = true;
  int cursorStart_ = 6;
  int cursorStop_ = 7;
  bool interruptsEnabled_ = true;
  uint16_t latched_ = 0;
  bool readHigh_ = false;
  // Something other than a key read since the last idle for a key.
  bool busy_ = true;
};

}  // namespace pc
