// How a child program ended, and what the command interpreter reports after running one
// command line: the words both faces, the passes and kvrate use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pc {

// What the system tells of the processor time a child program used, as perf stat would show
// it: its rusage when it was waited for, the time from its start to its end, and the
// processors it ran on. Known only for a child that ran and was waited for.
struct ChildUsage {
  double wallSeconds = 0.0;             // from just before its start to the moment its end was seen
  double userSeconds = 0.0;             // processor time in user mode
  double systemSeconds = 0.0;           // processor time in the kernel on its behalf
  int64_t voluntarySwitches = 0;        // it gave up the processor (waited for something)
  int64_t involuntarySwitches = 0;      // the processor was taken from it
  std::optional<int64_t> migrations;    // moves to another processor, where the kernel tells
  std::optional<int> processorAtStart;  // the processor it was on just after its start
  std::optional<int> processorAtEnd;    // the processor it last ran on
  bool operator==(const ChildUsage&) const = default;
};

struct ProgramEnd {
  enum class How {
    kExited,      // it ended by itself with a status
    kSignalled,   // a signal ended it
    kPastLimit,   // it ran past its time limit and was ended, with everything it started
    kNotStarted,  // the system could not run it (a file that is no program for this machine)
    kReplaced,    // not run: its file is no longer the one the run began with (reason says how)
  };
  How how = How::kExited;
  int status = 0;  // kExited: the exit status
  int signal = 0;  // kSignalled: the signal
  // kSignalled: the signal's name ("SIGXFSZ"); kNotStarted: the system's reason ("Exec
  // format error"); kReplaced: what became of its file ("another file is at its name now").
  std::string reason;
  // kNotStarted: the kernel refused a 32-bit program of this processor as no program it runs
  // (ENOEXEC), as a kernel or processor without 32-bit support does.
  bool no32BitSupport = false;
  // How often it was seen stopped (SIGSTOP, SIGTSTP, ...) or continued while it ran, each
  // change once: a run whose clock went on while it stood still. Changes that came between two
  // looks may count as one; a run that stood still at all counts at least once.
  int disturbances = 0;

  bool Clean() const { return how == How::kExited && status == 0; }
};

struct CommandResult {
  // 0 ran; else kIllegalFunctionCall or kOutOfMemory: the command interpreter itself could
  // not be started.
  int error = 0;
  // The system's error number of a start that failed (ENOEXEC, EACCES, EMFILE, EAGAIN, ...);
  // 0 when the program started.
  int systemError = 0;
  ProgramEnd end;
  std::string output;               // what the program printed, when its output was not sent to nul
  std::string errors;               // what it wrote to standard error, when that was kept
  std::optional<ChildUsage> usage;  // for a child that ran and was waited for
};

}  // namespace pc
