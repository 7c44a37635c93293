// The host face of the stand-in PC: a real terminal through ncursesw, the monotonic clock
// as the timer chip, the host's processor flags and memory, the sound device, and the files
// and child processes of the current directory. Its parts live by subsystem: the display,
// processor, BIOS and speaker here (host_machine.cpp), the timer (host_timer.cpp), the
// keyboard and waits (host_keyboard.cpp), the files (host_files.cpp) and the programs it
// starts (host_process.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "pc/machine.h"

namespace pc {

namespace host {
class Terminal;
class Speaker;
}  // namespace host

class HostMachine : public Machine {
 public:
  // The full-screen display starts at the first Refresh or key wait, so that DOS output
  // written before (TeletypeWrite) lands at the shell's cursor.
  HostMachine(int argc, char** argv);
  // Ends the display as the program left it: last picture, cursor where it was.
  ~HostMachine() override;

  // Whether the full-screen display has started.
  bool DisplayStarted() const;

  void TeletypeWrite(const std::string& text, uint8_t attr) override;
  void Refresh() override;

  uint16_t FlagsRoundTrip(uint16_t value) override;
  bool PushSpStoresDecremented() override;
  bool AlignmentCheckToggles() override;
  bool ExtendedMemoryQuery(uint16_t& ax) override;
  void Int67(EmmRegisters& regs) override;
  void Sound(double frequency, double ticks) override;
  std::string CommandTail() const override { return commandTail_; }
  void Sleep(int ms) override;

 protected:
  void CollectKeys() override { DrainInput(); }
  void IdleForInput() override;
  uint64_t ClockNs() override;
  void AfterTimerLatch() override;
  std::vector<std::string> DirectoryEntries() override;
  bool IsRegularFile(const std::string& entry) override;
  bool OpensForReading(const std::string& entry) override;
  std::optional<std::string> ReadEntry(const std::string& entry) override;
  void RemoveEntry(const std::string& entry) override;
  CommandResult StartProgram(const std::string& entry, const std::vector<std::string>& arguments,
                             bool toNul) override;

 private:
  // Reads all the terminal input there is and hands its keys to the machine, which keeps
  // what fits in its buffer; Ctrl-C ends the program here. Returns the keys decoded.
  size_t DrainInput();
  [[noreturn]] void Interrupt();
  // Waits up to ms for terminal input, without spinning.
  void WaitForInput(int ms);
  void SyncTemporaryFile();
  void RingBells();
  // Waits for the child to end, reading its output and the keyboard meanwhile.
  void WaitForChild(int pid, int outputFd, std::string& output);

  std::string commandTail_;
  std::unique_ptr<host::Terminal> terminal_;
  std::unique_ptr<host::Speaker> speaker_;
  uint64_t lastServiceNs_ = 0;
};

}  // namespace pc
