// The test face: every device is plain data that a test fills and reads.
#include "tests/face/test_machine.h"

#include <algorithm>
#include <cerrno>

namespace pc {

// Simulates a machine on a virtual clock, nowNs_, which idling, timer reads and waits for a
// program move forward. Scripted keys wait in a queue until the clock reaches their times. A
// program is a callback that runs whole inside StartProgram; its result stays in running_ until
// AwaitProgram or EndProgram hands it over. Many calls are also logged or counted, so that a test
// can check what was asked.
TestMachine::TestMachine() = default;

// The queue is read from its front alone, so keys belong in time order: one added behind a later
// key waits for that key. A time of 2.5 ms is stored as 2500000 ns.
void TestMachine::AddKey(KeyPress key, double atMs) {
  uint64_t at = static_cast<uint64_t>(atMs * 1e6);
  keys_.push_back({key, at});
  lastKeyNs_ = std::max(lastKeyNs_, at);
}

void TestMachine::AddText(const std::string& text, double atMs) {
  for (char c : text) AddChar(c, atMs);
}

std::optional<KeyPress> TestMachine::FetchKey() {
  if (keys_.empty() || keys_.front().atNs > nowNs_) return std::nullopt;
  KeyPress k = keys_.front().key;
  keys_.pop_front();
  return k;
}

void TestMachine::CollectKeys() {
  while (auto k = FetchKey()) KeyArrived(*k);
}

// With idleTimerWaits off the clock stays put and nothing is counted. Otherwise the wake comes
// timerWakeLatencyNs after the time asked for.
void TestMachine::IdleUntilNs(uint64_t ns) {
  // An idle that ends where it starts is none.
  if (!idleTimerWaits || ns <= nowNs_) return;
  ++timerIdles;
  nowNs_ = ns + timerWakeLatencyNs;
}

void TestMachine::IdleForInput(bool) {
  if (keys_.empty()) {
    uint64_t since = nowNs_ > lastKeyNs_ ? nowNs_ - lastKeyNs_ : 0;
    // Ends code that would wait forever for input. The test precedes the step: with a limit of 5,
    // and clock and last key at 0, six calls pass and the seventh throws.
    if (static_cast<double>(since) / 1e6 > idleLimitMs) throw ScriptExhausted();
    nowNs_ += 1000000;
    return;
  }
  // Jump to the next scripted key, a millisecond at a time for code that measures waits.
  nowNs_ = std::min(keys_.front().atNs, nowNs_ + 1000000);
}

uint16_t TestMachine::LatchChannelZero() {
  ++timerLatches;
  // Each read costs time, scripted or not, so a loop that polls the timer can make the clock
  // advance.
  nowNs_ += timerReadCostNs;
  if (scriptedCounts.empty()) return Machine::LatchChannelZero();
  const uint16_t count = scriptedCounts.front();
  scriptedCounts.pop_front();
  return count;
}

// For example, 0x7000 comes back as 0xF000 for generation 1, 0 for 2 and 0x7000 for 3.
uint16_t TestMachine::FlagsRoundTrip(uint16_t value) {
  // 8088 and 80186 hold bits 12-15 at 1; the 80286 in real mode holds them at 0; the 80386
  // and later let NT (bit 14) and IOPL change, bit 15 stays 0.
  if (cpuGeneration <= 1) return static_cast<uint16_t>(value | 0xF000);
  if (cpuGeneration == 2) return static_cast<uint16_t>(value & 0x0FFF);
  return static_cast<uint16_t>(value & 0x7FFF);
}

bool TestMachine::ExtendedMemoryQuery(uint16_t& ax) {
  if (!extendedMemoryKb) return false;
  ax = *extendedMemoryKb;
  return true;
}

void TestMachine::InstallEmm(uint16_t segment, const std::string& driverName, uint16_t status41,
                             uint16_t frameSegment) {
  // Interrupt vectors take four bytes each, offset word first, then segment. The driver's name
  // goes to offset 10 of that segment, where a DOS device header holds it, cut or zero-filled to
  // eight bytes.
  PokeWord(0x67 * 4, 0);
  PokeWord(0x67 * 4 + 2, segment);
  for (size_t i = 0; i < 8; ++i)
    PokeByte(Linear(segment, static_cast<uint16_t>(10 + i)),
             i < driverName.size() ? static_cast<uint8_t>(driverName[i]) : 0);
  emmInstalled_ = true;
  emmStatus41_ = status41;
  emmFrame_ = frameSegment;
}

void TestMachine::Int67(EmmRegisters& regs) {
  // Logged before the answer is written, so the entry keeps the registers as the caller passed
  // them.
  emmCalls.push_back(regs);
  if (!emmInstalled_) return;
  if ((regs.ax >> 8) == 0x41) {
    regs.ax = static_cast<uint16_t>(emmStatus41_ << 8);
    // BX changes only on status 0; a status of 0x80 gives AX 0x8000 and leaves BX alone.
    if (emmStatus41_ == 0) regs.bx = emmFrame_;
  }
}

void TestMachine::Sound(double frequency, double ticks) {
  tones.push_back({frequency, ticks, NowMs()});
}

TestMachine::FakeEnd TestMachine::FakeEnd::Killed(int signal, const std::string& name) {
  FakeEnd fake;
  fake.end.how = ProgramEnd::How::kSignalled;
  fake.end.signal = signal;
  fake.end.reason = name;
  return fake;
}

TestMachine::FakeEnd TestMachine::FakeEnd::NotStarted(const std::string& reason, int systemError) {
  FakeEnd fake;
  fake.end.how = ProgramEnd::How::kNotStarted;
  fake.end.reason = reason;
  fake.systemError = systemError;
  return fake;
}

TestMachine::FakeEnd TestMachine::FakeEnd::No32BitSupport() {
  FakeEnd fake = NotStarted("the kernel refused it: it runs no 32-bit programs", ENOEXEC);
  fake.end.no32BitSupport = true;
  return fake;
}

TestMachine::FakeEnd TestMachine::FakeEnd::Endless() {
  FakeEnd fake;
  fake.endless = true;
  return fake;
}

void TestMachine::AddProgram(const std::string& name, Program program) {
  // The map tells keys apart by exact spelling, so an entry that is the same DOS name spelled
  // differently must go first, or both would remain.
  RemoveProgram(name);
  programs_[name] = std::move(program);
}

void TestMachine::RemoveProgram(const std::string& name) {
  std::erase_if(programs_, [&](const auto& p) { return SameDosName(p.first, name); });
}

CommandResult TestMachine::RunCommand(const std::string& commandLine, double limitSeconds) {
  commandLines.push_back(commandLine);
  commandLimits.push_back(limitSeconds);
  return Machine::RunCommand(commandLine, limitSeconds);
}

std::vector<std::string> TestMachine::ProgramEntries() {
  std::vector<std::string> names;
  for (const auto& [name, program] : programs_) names.push_back(name);
  return names;
}

std::optional<ProgramFault> TestMachine::EntryFault(const std::string& entry, ProgramKind kind) {
  faultQuestions.emplace_back(entry, kind);
  for (const auto& [name, fault] : programFaults) {
    if (!SameDosName(name, entry)) continue;
    ProgramFault asked = fault;
    // The fault reports the kind asked about, so one scripted fault answers for any kind.
    asked.test = kind;
    return asked;
  }
  return std::nullopt;
}

bool TestMachine::StartProgram(const std::string& entry, const std::vector<std::string>& arguments,
                               bool toNul, CommandResult& result) {
  for (auto& [name, error] : startErrors) {
    if (SameDosName(name, entry) && error != 0) {
      result.error = error;
      return false;
    }
  }
  // The callback may change files before its result says that it never started; this copy undoes
  // that.
  const std::map<std::string, std::string> filesBefore = files;
  std::string out;
  // The entry must be spelled exactly as in programs_, since at() throws on an unknown key.
  FakeEnd fake = programs_.at(entry)(*this, arguments, out);
  if (fake.end.how == ProgramEnd::How::kNotStarted) {
    files = filesBefore;
    result.end = fake.end;
    result.systemError = fake.systemError;
    return false;
  }
  const double runMs = fake.runMs.value_or(programRunMs);
  running_ = Running{fake, nowNs_ + static_cast<uint64_t>(runMs * 1e6), toNul ? "" : out, runMs};
  return true;
}

bool TestMachine::AwaitProgram(uint64_t ns, CommandResult& result) {
  if (!running_) return true;
  // With 10 ms left and steps of 5 ms, the first call returns false and the second delivers the
  // end. A longer step stops the clock at the program's end.
  if (running_->fake.endless || running_->endNs > nowNs_ + ns) {
    nowNs_ += ns;
    return false;
  }
  nowNs_ = std::max(nowNs_, running_->endNs);
  result.end = running_->fake.end;
  result.output = running_->output;
  result.errors = running_->fake.errors;
  if (running_->fake.timed) {
    ChildUsage usage;
    usage.wallSeconds = running_->runMs / 1000.0;
    usage.userSeconds = usage.wallSeconds;
    result.usage = usage;
  }
  running_.reset();
  return true;
}

void TestMachine::EndProgram(CommandResult& result) {
  if (!running_) return;
  ++programsEnded;
  // The scripted end is overwritten with a kill, while the output is handed over whole; errors and
  // usage are not filled in.
  result.end = running_->fake.end;
  result.end.how = ProgramEnd::How::kSignalled;
  result.end.signal = 9;
  result.end.reason = "SIGKILL";
  result.output = running_->output;
  running_.reset();
}

std::map<std::string, std::string>::iterator TestMachine::FindFile(const std::string& name) {
  const std::vector<std::string> names = MatchingDosNames(name);
  return names.empty() ? files.end() : files.find(names.front());
}

void TestMachine::WriteFile(const std::string& name, const std::string& content) {
  auto it = FindFile(name);
  if (it != files.end()) {
    // An existing file keeps the spelling of its stored name.
    it->second = content;
  } else {
    files[name] = content;
  }
}

std::vector<std::string> TestMachine::DirectoryEntries() {
  std::vector<std::string> names;
  for (const auto& [name, content] : files) names.push_back(name);
  return names;
}

std::optional<std::string> TestMachine::ReadEntry(const std::string& entry, size_t maxBytes) {
  auto it = files.find(entry);
  if (it == files.end()) return std::nullopt;
  // An empty file gives an empty string, distinct from the nullopt of an absent one.
  return it->second.substr(0, maxBytes);
}

}  // namespace pc
