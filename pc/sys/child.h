// One child program of the host: started by full path without a shell in a process group of
// its own, watched for stops, ended with its whole group, and how it ended.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/program_end.h"

namespace pc::sys {

struct ChildSpec {
  std::string program;                 // the program file, by its full path
  std::vector<std::string> arguments;  // the words after the program's name
  int folder = -1;                     // the folder it starts in, a descriptor
  bool captureOutput = false;          // standard output through a pipe; else to nul
  bool captureErrors = false;          // standard error through a pipe; else to nul
  int processor = -1;                  // bound to this processor; -1 for any
  // The same file opened once for the whole run, where there is one: a program of this
  // machine runs from this descriptor, never from a file put at its name since; a script by
  // its name, which its interpreter reads it by.
  int programFile = -1;
};

// One child program. It starts in a process group of its own, with standard input on nul,
// standard output and standard error on nul unless they are kept, default signal handling,
// the limit of open files this program was started with, and SIGKILL as its parent-death
// signal, so that it ends when this program is killed in a way no handler sees; every stop
// and continue it meets is counted; when it ends, or is ended, everything left in its group
// is killed with it.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // 0 once the child runs, else the errno of the failed start (ENOEXEC for a file that is
  // no program of this machine, ENOMEM, ...).
  int Start(const ChildSpec& spec);
  bool Running() const { return pid_ > 0 && !ended_; }
  bool Ended() const { return ended_; }
  pid_t Pid() const { return pid_; }
  // Reads the output that has come and takes every change the system reports (an end, a
  // stop, a continue), without waiting.
  void Update();
  // Kills the child and its whole group at once and waits for it.
  void Kill();
  // How it ended, once Ended().
  const ProgramEnd& End() const { return end_; }
  // Its processor time, switches and processors, once Ended(); none when the system could
  // not tell.
  const std::optional<ChildUsage>& Usage() const { return usage_; }
  // The standard output and standard error kept so far (at most 64 KB each), which are
  // then forgotten.
  std::string TakeOutput() { return Take(output_); }
  std::string TakeErrors() { return Take(errors_); }

 private:
  friend bool AwaitChildren(std::span<Child* const> children, uint64_t timeoutNs, int fd);
  // What the child writes to one of its streams.
  struct Stream {
    int fd = -1;
    std::string text;
    void Read();
    void Close();
  };
  void ReadStreams();
  std::string Take(Stream& stream);
  void Reap(ProgramEnd end);
  // Notes what can be read of the child only while it exists: the moment its end was seen,
  // the processor it last ran on and its migrations.
  void NoteEnd();

  pid_t pid_ = 0;
  bool ended_ = false;
  Stream output_, errors_;
  ProgramEnd end_;
  uint64_t startNs_ = 0, endNs_ = 0;
  std::optional<int> processorAtStart_, processorAtEnd_;
  std::optional<int64_t> migrations_;
  std::optional<ChildUsage> usage_;
};

// A failed start of errno `error` as the command interpreter reports it: lack of memory
// (ENOMEM) is its own error (result.error kOutOfMemory); anything else is a program that
// could not be started (end.how kNotStarted), with the system's reason in end.reason as
// strerror gives it ("Exec format error"; "Resource temporarily unavailable" for a limit on
// processes or threads, EAGAIN; "Too many open files" for EMFILE and ENFILE), so that a
// limit is never taken for lack of memory. A 32-bit program of this processor that the kernel
// refuses as no program it runs is a kernel without 32-bit support (end.no32BitSupport).
void DescribeStartFailure(int error, CommandResult& result, const std::string& program = "");

// The system's name of a signal, "SIGXFSZ".
std::string SignalName(int signal);

}  // namespace pc::sys
