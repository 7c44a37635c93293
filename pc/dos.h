// The DOS services of the stand-in PC: the command tail, the files of the current directory
// and the programs of the program folder by their DOS names (and whether a program is whole
// and of the kind its test runs), the command interpreter that runs a program and waits for
// it, and pauses. The face supplies its directory, its program
// folder, its way of starting a program and its clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos_names.h"
#include "pc/program_end.h"

namespace pc {

// The kind of program a test runs: one of the front end's own kind (the 16-bit tests), or one
// of the machine's 32-bit mode (the 32-bit test).
enum class ProgramKind { kOwn, kThirtyTwoBit };

// What makes a program file the wrong one for the test it was checked for.
struct ProgramFault {
  enum class What {
    kDamaged,    // it is no whole program: is says how ("it is cut short (...)")
    kWrongKind,  // a whole program of another kind: is says which, needed the test's
  };
  What what = What::kDamaged;
  ProgramKind test = ProgramKind::kOwn;
  std::string is;      // "it is empty"; "a 64-bit x86-64 program"
  std::string needed;  // kWrongKind: "a 32-bit i386 program"
  bool operator==(const ProgramFault&) const = default;
};

class Dos {
 public:
  virtual ~Dos() = default;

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
  // What is wrong with a program of the program folder, by its DOS name, for a test that
  // runs programs of that kind; nothing for a whole program of that kind, a script (its
  // interpreter decides), one whose kind cannot be told here, or one that does not open.
  // The file checked is the one the command interpreter runs from then on.
  std::optional<ProgramFault> ProgramFaultOf(const std::string& name, ProgramKind kind);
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
  // The face's clock in nanoseconds, on which a program's time limit runs.
  virtual uint64_t ClockNs() = 0;
  // The nanoseconds of the face's clock during which the program was suspended (Ctrl-Z), so
  // far: no program's time limit runs on while it and its program stand still.
  virtual uint64_t SuspendedNs() const { return 0; }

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
  // What is wrong with the program of an entry that opens, for a test of that kind.
  virtual std::optional<ProgramFault> EntryFault(const std::string& entry, ProgramKind kind) = 0;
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
  // The program-folder entry of a program's DOS name that opens; nothing for none.
  std::optional<std::string> FindProgram(const std::string& name);
};

}  // namespace pc
