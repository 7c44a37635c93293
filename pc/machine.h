// The stand-in PC: real-mode memory, text display, keyboard, timer chip, BIOS and EMM
// interrupts, speaker, and the DOS services the front end uses. Two faces derive from it:
// the host face (a terminal) and the test face (plain data).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// What the command interpreter reports after running one command line.
struct CommandResult {
  int error = 0;       // 0 ran; otherwise the run-time error of a failed start (5, or 7)
  std::string output;  // what the program printed, when its output was not sent to nul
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

class Machine {
 public:
  Machine();
  virtual ~Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // --- memory map ---
  uint8_t* Memory() { return memory_.data(); }
  const uint8_t* Memory() const { return memory_.data(); }
  uint8_t PeekByte(uint32_t linear) const { return memory_[linear % kMemorySize]; }
  void PokeByte(uint32_t linear, uint8_t v) { memory_[linear % kMemorySize] = v; }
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
  void SetCursorVisible(bool v) { cursorVisible_ = v; }
  int CursorStart() const { return cursorStart_; }
  int CursorStop() const { return cursorStop_; }
  void SetCursorShape(int start, int stop) {
    cursorStart_ = start;
    cursorStop_ = stop;
  }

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
  // With no key buffered: brings the picture up to date, idles briefly (the host face
  // sleeps a few milliseconds on its input, the test face moves its clock), so that
  // key-wait loops do not spin, and polls again.
  void IdleForKey();
  size_t BufferedKeys() const { return keyBuffer_.size(); }
  // Takes the oldest buffered key; nothing when the buffer is empty.
  std::optional<KeyPress> ReadKey();

  // --- timer chip, channel 0 (ports 40h and 43h) ---
  virtual void OutPort(uint16_t port, uint8_t value) = 0;
  virtual uint8_t InPort(uint16_t port) = 0;
  // The processor flags' interrupt-enable bit, for the timer read's save and restore.
  bool InterruptsEnabled() const { return interruptsEnabled_; }
  void SetInterruptsEnabled(bool on) { interruptsEnabled_ = on; }

  // --- processor flags, for the generation test ---
  // Loads FLAGS with value, reads FLAGS back, puts the old flags back; returns what was read.
  virtual uint16_t FlagsRoundTrip(uint16_t value) = 0;
  // PUSH SP: true when the value pushed is the stack pointer after its decrement.
  virtual bool PushSpStoresDecremented() = 0;
  // On a processor with 32-bit flags: aligns the stack, saves EFLAGS, writes them back with
  // bit 18 inverted, reads them again and restores flags and stack; true when bit 18 read
  // back differs from its initial value.
  virtual bool AlignmentCheckToggles() = 0;

  // --- BIOS and EMM ---
  // INT 15h AH=88h: returns false with carry set; true with AX = KB above 1 MB.
  virtual bool ExtendedMemoryQuery(uint16_t& ax) = 0;
  // INT 67h, registers in and out. Without a manager the registers come back unchanged.
  virtual void Int67(EmmRegisters& regs) = 0;

  // --- speaker: a tone of a frequency for a number of clock ticks (18.2 per second) ---
  virtual void Sound(double frequency, double ticks) = 0;

  // --- DOS ---
  virtual std::string CommandTail() const = 0;
  // Runs a command line through the command interpreter and waits for it to end.
  virtual CommandResult RunCommand(const std::string& commandLine) = 0;
  // Files in the current directory, found by a case-blind match of their DOS name.
  virtual bool CanOpenForReading(const std::string& name) = 0;
  // The whole content, or nothing when the file cannot be opened.
  virtual std::optional<std::string> ReadWholeFile(const std::string& name) = 0;
  virtual void DeleteFile(const std::string& name) = 0;
  // Milliseconds of the machine's own clock, for pauses outside the timer chip.
  virtual void Sleep(int ms) = 0;
  // A file the program removes on every way out, also when it is stopped by Ctrl-C or a
  // signal (the result file while passes run); empty for none.
  void SetTemporaryFile(const std::string& name) { temporaryFile_ = name; }
  const std::string& TemporaryFile() const { return temporaryFile_; }

 protected:
  // The face hands over the keys that have arrived, each through KeyArrived; never sleeps.
  virtual void CollectKeys() = 0;
  // Called when a read found no key: idle until input may have arrived.
  virtual void IdleForInput() {}
  // One key as the keyboard delivers it, at the moment the face has it.
  void KeyArrived(const KeyPress& key);

 private:
  std::vector<uint8_t> memory_;
  KeyHook keyInterrupt_;
  std::deque<KeyPress> keyBuffer_;
  std::string temporaryFile_;
  int drawingPage_ = 0;
  int shownPage_ = 0;
  int cursorRow_ = 1;
  int cursorCol_ = 1;
  bool cursorVisible_ = true;
  int cursorStart_ = 6;
  int cursorStop_ = 7;
  bool interruptsEnabled_ = true;
};

}  // namespace pc
