// The parts of the stand-in PC that both faces share: memory, display pages, cursor, the
// writes at the cursor, the keyboard buffer and its interrupt, the timer latch, DOS names and
// the command interpreter.
#include "pc/machine.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>

namespace pc {

Machine::Machine() : memory_(static_cast<uint8_t*>(std::calloc(kMemorySize, 1))) {
  if (!memory_) throw std::bad_alloc();
  PokeByte(kVideoModeByte, kColourVideoMode);
}

void Machine::FreeMemory::operator()(uint8_t* memory) const { std::free(memory); }

uint16_t Machine::PeekWord(uint32_t linear) const {
  return static_cast<uint16_t>(PeekByte(linear) | (PeekByte(linear + 1) << 8));
}

void Machine::PokeWord(uint32_t linear, uint16_t v) {
  PokeByte(linear, static_cast<uint8_t>(v & 0xFF));
  PokeByte(linear + 1, static_cast<uint8_t>(v >> 8));
}

uint32_t Machine::PageBase(int page) const {
  if (MonoMode()) return kMonoTextBase;
  return kColourTextBase + static_cast<uint32_t>(page & 1) * kPageBytes;
}

void Machine::SetDrawingPage(int page) {
  drawingPage_ = MonoMode() ? 0 : (page & 1);
  busy_ = true;
}

void Machine::SetShownPage(int page) {
  shownPage_ = MonoMode() ? 0 : (page & 1);
  busy_ = true;
}

static uint32_t CellOffset(int row, int col) {
  return static_cast<uint32_t>(((row - 1) * kColumns + (col - 1)) * 2);
}

uint8_t Machine::CellChar(int page, int row, int col) const {
  return PeekByte(PageBase(page) + CellOffset(row, col));
}

uint8_t Machine::CellAttr(int page, int row, int col) const {
  return PeekByte(PageBase(page) + CellOffset(row, col) + 1);
}

void Machine::PutCell(int row, int col, uint8_t ch, uint8_t attr) {
  if (row < 1 || row > kRows || col < 1 || col > kColumns) return;
  uint32_t at = PageBase(drawingPage_) + CellOffset(row, col);
  PokeByte(at, ch);
  PokeByte(at + 1, attr);
}

void Machine::ClearPage(int page, uint8_t attr) {
  uint32_t base = PageBase(page);
  for (int i = 0; i < kRows * kColumns; ++i) {
    PokeByte(base + 2 * i, ' ');
    PokeByte(base + 2 * i + 1, attr);
  }
}

void Machine::SetCursor(int row, int col) {
  cursorRow_ = row;
  cursorCol_ = col;
  busy_ = true;
}

void Machine::WriteAtCursor(std::string_view text, uint8_t attr, bool lineEnds) {
  int row = cursorRow_;
  int col = cursorCol_;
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

void Machine::KeyArrived(const KeyPress& key) {
  if (keyInterrupt_ && keyInterrupt_(key)) return;
  if (keyBuffer_.size() < kKeyBufferSize) keyBuffer_.push_back(key);
}

void Machine::IdleForKey() {
  if (!keyBuffer_.empty()) return;
  Refresh();
  const bool keysOnly = !busy_;
  busy_ = false;
  IdleForInput(keysOnly);
  CollectKeys();
}

std::optional<KeyPress> Machine::ReadKey() {
  if (keyBuffer_.empty()) return std::nullopt;
  KeyPress k = keyBuffer_.front();
  keyBuffer_.pop_front();
  return k;
}

// --- timer chip ---

uint16_t Machine::TimerCountAt(uint64_t clockNs) {
  constexpr uint64_t kTimerHz = 1193182;
  // clockNs * kTimerHz / 10^9 rounded down, exactly, without overflow: whole seconds apart.
  const uint64_t clocks =
      clockNs / 1000000000u * kTimerHz + clockNs % 1000000000u * kTimerHz / 1000000000u;
  return static_cast<uint16_t>(65536 - 2 * (clocks % 32768));
}

namespace {

constexpr uint64_t kTimerHz = 1193182;
constexpr uint64_t kNsPerSecond = 1000000000;
constexpr uint64_t kPeriodClocks = 32768;

// Input clocks of the timer chip by a clock time: ns x 1193182 / 10^9 rounded down, exactly,
// without overflow.
uint64_t ClocksAt(uint64_t ns) {
  return ns / kNsPerSecond * kTimerHz + ns % kNsPerSecond * kTimerHz / kNsPerSecond;
}

// The first clock time at which the chip has counted `clocks` input clocks.
uint64_t NsAtClock(uint64_t clocks) {
  return clocks / kTimerHz * kNsPerSecond +
         (clocks % kTimerHz * kNsPerSecond + kTimerHz - 1) / kTimerHz;
}

}  // namespace

uint64_t Machine::TimerWaitEndNs(uint64_t nowNs, uint16_t lastCount, int reloads, uint16_t target) {
  // Clock k is at position ((k - 1) mod 32768) + 1 of its period: the count falls from 65534
  // at position 1 to 2, is 0 at position 32768, and rises at the next position 1. A loop
  // sees the reload as a reading above the reading before it, taken at a later position of
  // the period before; so a reading after a reload is aimed kTimerWaitMargin positions
  // before the last one, and when the last one lies too early for that, one more reading is
  // taken late in its period. A wake up to the margin late still shows the reload. Clocks
  // are counted one period on, so that no clock before the first is ever needed.
  const uint64_t clocks = ClocksAt(nowNs) + kPeriodClocks;
  const uint64_t position = (clocks - 1) % kPeriodClocks + 1;
  const uint64_t periodStart = clocks - position + 1;  // the clock at position 1
  const uint64_t last = lastCount == 0 ? kPeriodClocks : (65536 - lastCount) / 2;
  // A reading now would show a reload already.
  if (position < last) return nowNs;
  // The first position whose count is at or below the target: 65536 - 2p <= c.
  const uint64_t targetPosition = (65536 - target + 1) / 2;
  uint64_t end;
  if (reloads == 0) {
    // The last period: the count falls to the target before the period ends.
    if (position >= targetPosition) return nowNs;
    end = periodStart + targetPosition - 1;
  } else if (last > kTimerWaitMargin) {
    end = periodStart + kPeriodClocks + (last - kTimerWaitMargin) - 1;
    // After the last reload the loop waits for the target: no later than that.
    if (reloads == 1) end = std::min(end, periodStart + kPeriodClocks + targetPosition - 1);
  } else if (position < kPeriodClocks - kTimerWaitMargin) {
    end = periodStart + (kPeriodClocks - kTimerWaitMargin) - 1;
  } else {
    return nowNs;  // late in the period already
  }
  return std::max(nowNs, NsAtClock(end - kPeriodClocks));
}

void Machine::WaitForTimerCount(int reloads, uint16_t target) {
  IdleUntilNs(TimerWaitEndNs(ClockNs(), latched_, reloads, target));
}

void Machine::OutPort(uint16_t port, uint8_t value) {
  busy_ = true;
  if (port != 0x43 || value != 0x00) return;  // only channel 0's latch command
  latched_ = LatchChannelZero();
  readHigh_ = false;
  AfterTimerLatch();
}

uint8_t Machine::InPort(uint16_t port) {
  busy_ = true;
  if (port != 0x40) return 0xFF;
  const uint8_t v =
      readHigh_ ? static_cast<uint8_t>(latched_ >> 8) : static_cast<uint8_t>(latched_);
  readHigh_ = !readHigh_;
  return v;
}

// --- DOS files and the command interpreter ---

std::vector<std::string> MatchingDosNames(const std::vector<std::string>& entries,
                                          const std::string& name) {
  std::vector<std::string> names;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return names;
  for (const std::string& entry : entries) {
    if (entry == name) {
      names.insert(names.begin(), entry);
    } else if (SameDosName(entry, name)) {
      names.push_back(entry);
    }
  }
  return names;
}

std::vector<std::string> Machine::MatchingDosNames(const std::string& name) {
  return pc::MatchingDosNames(DirectoryEntries(), name);
}

bool Machine::CanOpenForReading(const std::string& name) {
  for (const std::string& entry : MatchingDosNames(name)) {
    if (OpensForReading(entry)) return true;
  }
  return false;
}

std::optional<std::string> Machine::ReadWholeFile(const std::string& name, size_t maxBytes) {
  for (const std::string& entry : MatchingDosNames(name)) {
    if (auto content = ReadEntry(entry, maxBytes)) return content;
  }
  return std::nullopt;
}

void Machine::DeleteFile(const std::string& name) {
  for (const std::string& entry : MatchingDosNames(name)) RemoveEntry(entry);
}

bool Machine::CanOpenProgram(const std::string& name) {
  for (const std::string& entry : pc::MatchingDosNames(ProgramEntries(), name)) {
    if (ProgramOpens(entry)) return true;
  }
  return false;
}

CommandResult Machine::RunCommand(const std::string& commandLine, double limitSeconds) {
  CommandResult result;
  const ParsedCommand cmd = ParseCommandLine(commandLine);
  if (cmd.program.empty()) return result;
  std::optional<std::string> program;
  for (const std::string& entry : pc::MatchingDosNames(ProgramEntries(), cmd.program)) {
    if (ProgramOpens(entry)) {
      program = entry;
      break;
    }
  }
  if (!program) {
    result.end.how = ProgramEnd::How::kNotStarted;
    result.end.reason = "Bad command or file name";
    return result;
  }
  busy_ = true;
  if (!StartProgram(*program, cmd.arguments, cmd.toNul, result)) return result;
  // A limit of more than thirty years is none; the time the program stood still with this
  // one, suspended, is not counted.
  const uint64_t suspendedBefore = SuspendedNs();
  const uint64_t limit =
      ClockNs() + static_cast<uint64_t>(std::clamp(limitSeconds, 0.0, 1e9) * 1e9);
  for (;;) {
    const uint64_t now = ClockNs();
    const uint64_t deadline = limit + (SuspendedNs() - suspendedBefore);
    if (now >= deadline) {
      EndProgram(result);
      result.end.how = ProgramEnd::How::kPastLimit;
      return result;
    }
    if (AwaitProgram(deadline - now, result)) return result;
  }
}

ParsedCommand ParseCommandLine(const std::string& line) {
  ParsedCommand cmd;
  std::string text = line;
  // A trailing "> nul" (any case, any blanks around it) sends standard output nowhere.
  size_t gt = text.rfind('>');
  if (gt != std::string::npos) {
    std::string target = text.substr(gt + 1);
    size_t b = target.find_first_not_of(" \t");
    size_t e = target.find_last_not_of(" \t");
    target = b == std::string::npos ? "" : target.substr(b, e - b + 1);
    if (SameDosName(target, "nul")) {
      cmd.toNul = true;
      text = text.substr(0, gt);
    }
  }
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  if (!words.empty()) {
    cmd.program = words.front();
    cmd.arguments.assign(words.begin() + 1, words.end());
  }
  return cmd;
}

bool SameDosName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace pc
