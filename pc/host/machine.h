// The host face of the stand-in PC: a real terminal through ncursesw, the monotonic clock
// as the timer chip, the host's processor flags and memory, the sound device, the programs
// of the folder that holds the executable and a private working folder as the current
// directory they run in. Every wait blocks in the kernel on the terminal's input, a child or
// the clock. Its parts live by subsystem: the display, processor, BIOS and speaker here
// (machine.cpp), the timer (timer.cpp), the keyboard, the waits, Ctrl-C, Ctrl-Z and the
// terminal's end (keyboard.cpp), the files (files.cpp) and the programs it starts
// (programs.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pc/machine.h"
#include "pc/sys/child.h"
#include "pc/sys/program_file.h"
#include "pc/sys/shared_runs.h"
#include "pc/sys/working_folder.h"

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
  // Ends the line that DOS output before the display left unended, as the command
  // interpreter does before its prompt.
  void EndDosOutputLine();
  // The errno of DOS output that could not be written, 0 while all went out.
  int DosOutputError() const { return dosOutputError_; }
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
  void CollectKeys() override { DrainInput(false); }
  void IdleForInput(bool keysOnly) override;
  void IdleUntilNs(uint64_t ns) override;
  uint64_t SuspendedNs() const override { return suspendedNs_; }
  uint64_t ClockNs() override;
  std::vector<std::string> DirectoryEntries() override;
  bool IsRegularFile(const std::string& entry) override;
  bool OpensForReading(const std::string& entry) override;
  std::optional<std::string> ReadEntry(const std::string& entry, size_t maxBytes) override;
  void RemoveEntry(const std::string& entry) override;
  std::vector<std::string> ProgramEntries() override;
  bool ProgramOpens(const std::string& entry) override;
  std::optional<ProgramFault> EntryFault(const std::string& entry, ProgramKind kind) override;
  bool StartProgram(const std::string& entry, const std::vector<std::string>& arguments, bool toNul,
                    CommandResult& result) override;
  bool AwaitProgram(uint64_t ns, CommandResult& result) override;
  void EndProgram(CommandResult& result) override;

 private:
  // Reads all the terminal input there is and hands its keys to the machine, which keeps
  // what fits in its buffer (none while the terminal is too small); Ctrl-C ends the program
  // here, Ctrl-Z suspends it, a resize redraws, a terminal gone away ends it. Unless a wait
  // has just found input (waited), it looks at most once a millisecond.
  void DrainInput(bool waited);
  [[noreturn]] void Interrupt();
  [[noreturn]] void HangUp();
  void Suspend();
  // Starts the display if it has not started and brings it up to date: what Refresh does,
  // and what the destructor does last.
  void ShowScreen();
  // Blocks until the terminal has input or a signal for it, or untilNs of the monotonic
  // clock (nothing: no limit) has come, or the key sequence begun must end; then serves it.
  void AwaitInput(std::optional<uint64_t> untilNs);
  void RingBells();
  // The working folder, made at the first call; null when it cannot be made (folderRefusal_
  // says why, and it is not tried again).
  sys::WorkingFolder* Folder();
  // The program file of an entry as it was when it was first opened (checked or started),
  // opened now if it was not; null when it does not open.
  const sys::ProgramFile* KeptProgramFile(const std::string& entry);

  std::string commandTail_;
  std::string programFolder_;
  std::unique_ptr<sys::WorkingFolder> folder_;
  std::string folderRefusal_;
  sys::Child child_;
  // Each program as it was when it was checked or first started, by its entry: every start
  // runs that file, or refuses when another file is at its name or it changed.
  std::map<std::string, sys::ProgramFile> programFiles_;
  // While a program runs, kvlite is a run that the other runs of the machine see.
  std::unique_ptr<sys::RunPresence> presence_;
  std::unique_ptr<host::Terminal> terminal_;
  std::unique_ptr<host::Speaker> speaker_;
  uint64_t suspendedNs_ = 0;
  uint64_t lastShownNs_ = 0;  // when a delay loop's idle last brought the picture up to date
  uint64_t lastLookNs_ = 0;   // when the terminal's input was last read
  int dosOutputError_ = 0;
  bool dosOutputMidLine_ = false;  // DOS output before the display ended inside a line
};

}  // namespace pc
