// The test face of the stand-in PC: scripted keys, a virtual clock that moves when the code
// waits, a memory map to fill, recorded tones, in-memory files and fake child programs that
// end as a test says (a status, a signal, a start the system refuses, stops, never) after
// a virtual time of their own.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"

namespace pc {

// Thrown when the code waits for a key after the script has run out and the virtual clock
// has idled past the limit; a test that expects the program to stop waiting catches it.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("key script exhausted") {}
};

class TestMachine : public Machine {
 public:
  TestMachine();

  // --- keys ---
  // A key is typed once the virtual clock reaches atMs (default: at once) and the machine
  // next looks for keys; like every key, it is dropped when the key buffer is full then.
  void AddKey(KeyPress key, double atMs = 0);
  void AddChar(char ch, double atMs = 0) { AddKey({static_cast<uint8_t>(ch), 0}, atMs); }
  void AddExtended(uint8_t scan, double atMs = 0) { AddKey({0, scan}, atMs); }
  void AddText(const std::string& text, double atMs = 0);
  size_t PendingKeys() const { return keys_.size(); }
  // Virtual milliseconds the code may idle after the last scripted key before
  // ScriptExhausted is thrown.
  double idleLimitMs = 60000;

  // --- virtual clock ---
  double NowMs() const { return static_cast<double>(nowNs_) / 1e6; }
  void AdvanceMs(double ms) { nowNs_ += static_cast<uint64_t>(ms * 1e6); }
  // Each latch of the timer costs this much virtual time (a port access is not free).
  uint64_t timerReadCostNs = 5000;
  // When not empty, each latch of timer channel 0 takes its count from here instead.
  std::deque<uint16_t> scriptedCounts;
  int timerLatches = 0;
  // With idleTimerWaits, a delay loop's idle (WaitForTimerCount) moves the clock to its end,
  // timerWakeLatencyNs late, as a host wakes; without it the loop polls on.
  bool idleTimerWaits = false;
  uint64_t timerWakeLatencyNs = 0;
  int timerIdles = 0;

  // --- processor: the generation whose flags behaviour the machine shows (0 8088 ... 4 i486)
  int cpuGeneration = 4;

  // --- BIOS ---
  // KB above 1 MB that INT 15h AH=88h reports; nothing means the BIOS sets carry.
  std::optional<uint16_t> extendedMemoryKb = 15360;
  void SetVideoMode(uint8_t mode) { PokeByte(kVideoModeByte, mode); }

  // --- expanded-memory manager ---
  // Points the INT 67h vector at segment:0, writes the 8-character driver name at
  // segment:10 and answers function 41h with the given status and page frame segment.
  void InstallEmm(uint16_t segment, const std::string& driverName, uint16_t status41,
                  uint16_t frameSegment = 0xE000);
  std::vector<EmmRegisters> emmCalls;

  // --- speaker ---
  struct Tone {
    double frequency;
    double ticks;
    double atMs;
  };
  std::vector<Tone> tones;

  // --- DOS ---
  std::string commandTail;
  // Files of the current directory by name; lookups are case-blind.
  std::map<std::string, std::string> files;

  // How a fake program ends: with the status it returns, after programRunMs, unless the
  // fake says otherwise.
  struct FakeEnd {
    FakeEnd(int exitStatus = 0) { end.status = exitStatus; }  // NOLINT: a status is an end
    static FakeEnd Killed(int signal, const std::string& name);
    // The system refused to start it, for reason (its errno systemError where given).
    static FakeEnd NotStarted(const std::string& reason, int systemError = 0);
    // The kernel refused it as a kernel without 32-bit support refuses a 32-bit program.
    static FakeEnd No32BitSupport();
    // It runs until it is ended.
    static FakeEnd Endless();
    // Stopped and continued this many times while it ran.
    FakeEnd& Disturbed(int times) {
      end.disturbances = times;
      return *this;
    }
    // The system tells the time it ran, as the host face does, so that the passes judge its
    // rate by it.
    FakeEnd& Timed() {
      timed = true;
      return *this;
    }
    // What it writes on standard error.
    FakeEnd& Errors(std::string text) {
      errors = std::move(text);
      return *this;
    }
    ProgramEnd end;
    int systemError = 0;  // a start the system refused: its errno
    std::string errors;
    std::optional<double> runMs;  // how long it runs; nothing: programRunMs
    bool endless = false;
    bool timed = false;
  };
  // A fake program: gets its arguments, may change files and print; says how it ends. A
  // program the system does not start changes nothing: what it did is dropped.
  using Program =
      std::function<FakeEnd(TestMachine&, const std::vector<std::string>& args, std::string& out)>;
  // Adds the program to the program folder, or replaces the program of the same DOS name.
  void AddProgram(const std::string& name, Program program);
  void RemoveProgram(const std::string& name);
  // Error number a start of this program fails with (kIllegalFunctionCall or kOutOfMemory), 0
  // for a normal start.
  std::map<std::string, int> startErrors;
  // What is wrong with a program's file, by its DOS name, for a test of the kind asked for
  // (its field test is set from the question); a program not listed is whole and of every
  // kind. Every question is recorded: its DOS name and kind.
  std::map<std::string, ProgramFault> programFaults;
  std::vector<std::pair<std::string, ProgramKind>> faultQuestions;
  // Every command line handed to the command interpreter, in order, and its time limit.
  std::vector<std::string> commandLines;
  std::vector<double> commandLimits;
  // Virtual milliseconds a fake program takes to run.
  double programRunMs = 100;
  // Fake programs that were ended because they ran past their time limit.
  int programsEnded = 0;

  // Machine
  uint16_t FlagsRoundTrip(uint16_t value) override;
  bool PushSpStoresDecremented() override { return cpuGeneration == 0; }
  bool AlignmentCheckToggles() override { return cpuGeneration >= 4; }
  bool ExtendedMemoryQuery(uint16_t& ax) override;
  void Int67(EmmRegisters& regs) override;
  void Sound(double frequency, double ticks) override;
  std::string CommandTail() const override { return commandTail; }
  // Records the command line and its limit, then runs it as the machine does.
  CommandResult RunCommand(const std::string& commandLine, double limitSeconds) override;
  void Sleep(int ms) override { AdvanceMs(ms); }

  // Helpers for tests: the file of a DOS name, and a write that keeps an existing spelling.
  std::map<std::string, std::string>::iterator FindFile(const std::string& name);
  void WriteFile(const std::string& name, const std::string& content);

 protected:
  // The next scripted key once the clock has reached its time; tests hook in here to look
  // at the screen at the moment a key is typed.
  virtual std::optional<KeyPress> FetchKey();
  void CollectKeys() override;
  void IdleForInput(bool keysOnly) override;
  void IdleUntilNs(uint64_t ns) override;
  uint64_t ClockNs() override { return nowNs_; }
  uint16_t LatchChannelZero() override;
  std::vector<std::string> DirectoryEntries() override;
  bool IsRegularFile(const std::string& entry) override { return files.count(entry) != 0; }
  bool OpensForReading(const std::string& entry) override { return files.count(entry) != 0; }
  std::optional<std::string> ReadEntry(const std::string& entry, size_t maxBytes) override;
  void RemoveEntry(const std::string& entry) override { files.erase(entry); }
  std::vector<std::string> ProgramEntries() override;
  bool ProgramOpens(const std::string& entry) override { return programs_.count(entry) != 0; }
  std::optional<ProgramFault> EntryFault(const std::string& entry, ProgramKind kind) override;
  // Runs the fake program of the entry at once; its end comes after its run time.
  bool StartProgram(const std::string& entry, const std::vector<std::string>& arguments, bool toNul,
                    CommandResult& result) override;
  bool AwaitProgram(uint64_t ns, CommandResult& result) override;
  void EndProgram(CommandResult& result) override;

 private:
  struct ScriptedKey {
    KeyPress key;
    uint64_t atNs;
  };
  std::deque<ScriptedKey> keys_;
  uint64_t nowNs_ = 0;
  uint64_t lastKeyNs_ = 0;
  std::map<std::string, Program> programs_;
  struct Running {
    FakeEnd fake;
    uint64_t endNs = 0;
    std::string output;
    double runMs = 0;
  };
  std::optional<Running> running_;
  bool emmInstalled_ = false;
  uint16_t emmStatus41_ = 0;
  uint16_t emmFrame_ = 0;
};

}  // namespace pc
