// The host face of the stand-in PC: a real terminal through ncursesw, the monotonic clock
// as the timer chip, the host's processor flags and memory, the sound device, the programs
// of the folder that holds the executable and a private working folder as the current
// directory they run in. Its parts live by subsystem: the display, processor, BIOS and
// speaker here (host_machine.cpp), the timer (host_timer.cpp), the keyboard and waits
// (host_keyboard.cpp), the files (host_files.cpp) and the programs it starts
// (host_process.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "pc/machine.h"
#include "pc/sys/children.h"

namespace pc {

namespace host {
class Terminal;
class Speaker;
}  // namespace host

class HostMachine final : public Machine {
 public:
  // The full-screen display starts at the first Refresh or key wait, so that DOS output
  // written before (TeletypeWrite) lands at the shell's cursor. The programs are found in
  // programFolder, by default the folder that holds the running executable.
  HostMachine(int argc, char** argv, std::string programFolder = "");
  // Ends the display as the program left it: last picture, cursor where it was; the
  // working folder goes with everything in it.
  ~HostMachine() override;

  // Whether the full-screen display has started.
  bool DisplayStarted() const;
  // The private working folder that is the current directory of the programs, made now if
  // it is not there yet; "" when it cannot be made.
  std::string WorkingFolderPath();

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
  std::optional<std::string> ReadEntry(const std::string& entry, size_t maxBytes) override;
  void RemoveEntry(const std::string& entry) override;
  std::vector<std::string> ProgramEntries() override;
  bool ProgramOpens(const std::string& entry) override;
  bool StartProgram(const std::string& entry, const std::vector<std::string>& arguments, bool toNul,
                    CommandResult& result) override;
  bool AwaitProgram(uint64_t ns, CommandResult& result) override;
  void EndProgram(CommandResult& result) override;

 private:
  // Reads all the terminal input there is and hands its keys to the machine, which keeps
  // what fits in its buffer; Ctrl-C ends the program here. Returns the keys decoded.
  size_t DrainInput();
  [[noreturn]] void Interrupt();
  // Starts the display if it has not started and brings it up to date: what Refresh does,
  // and what the destructor does last.
  void ShowScreen();
  // Waits up to ms for terminal input, without spinning.
  void WaitForInput(int ms);
  void RingBells();
  // The working folder, made at the first call; null when it cannot be made (folderError_
  // says why, and it is not tried again).
  sys::WorkingFolder* Folder();

  std::string commandTail_;
  std::string programFolder_;
  std::unique_ptr<sys::WorkingFolder> folder_;
  int folderError_ = 0;
  sys::Child child_;
  std::unique_ptr<host::Terminal> terminal_;
  std::unique_ptr<host::Speaker> speaker_;
  uint64_t lastServiceNs_ = 0;
};

}  // namespace pc
