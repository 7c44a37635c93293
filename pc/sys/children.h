// The host's child programs and the private folders they run in, for any program that runs
// test passes (kvlite's host face, kvrate): a working folder of the user's own, a child
// started by full path without a shell in a process group of its own, watched for stops,
// ended with its whole group, several children waited for at once, and the exit handlers
// that end every child and remove every working folder on every way out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pc/program_end.h"

namespace pc::sys {

// A folder private to the user: made new by mkdtemp under $TMPDIR (when it is an absolute
// path) or /tmp, mode 0700, checked to be the user's own directory, used through its
// descriptor, and removed with everything in it when the object goes and on every way out
// that the exit handlers take. Its name holds the process id and start time of the run that
// made it, so that the next run removes the folder of a run that was killed (SIGKILL) and
// could not remove its own.
class WorkingFolder {
 public:
  // prefix starts the folder's name ("kvlite" gives kvlite.PID-START.XXXXXX); the folders
  // of this user with that prefix whose run is gone are removed first. Nothing, with the
  // errno in *error, when no folder could be made.
  static std::unique_ptr<WorkingFolder> Make(const std::string& prefix, int* error);
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }
  // A new folder inside this one (mode 0700), opened; -1 with errno set when it fails. The
  // caller closes the descriptor; the folder goes with this one.
  int MakeSubfolder(const std::string& name) const;

 private:
  WorkingFolder(std::string path, int fd, int slot)
      : path_(std::move(path)), fd_(fd), slot_(slot) {}
  std::string path_;
  int fd_;
  int slot_;
};

struct ChildSpec {
  std::string program;                 // the program file, by its full path
  std::vector<std::string> arguments;  // the words after the program's name
  int folder = -1;                     // the folder it starts in, a descriptor
  bool captureOutput = false;          // standard output through a pipe; else to nul
  bool captureErrors = false;          // standard error through a pipe; else to nul
  int processor = -1;                  // bound to this processor; -1 for any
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

// Waits until a child has news (it ended, stopped, continued or printed), fd (when not -1)
// is readable, or timeoutNs has passed, without spinning; then updates every child. True
// when fd is readable.
bool AwaitChildren(std::span<Child* const> children, uint64_t timeoutNs, int fd = -1);

// The longest RunChildren waits between two calls of its whileWaiting.
constexpr uint64_t kWaitingTickNs = 100000000;

// Starts one child of each spec at once and waits for all of them, each at most
// limitSeconds from its start: one still running then is killed with its group and ends
// kPastLimit. A spec that does not start ends kNotStarted with the system's reason. While
// it waits, whileWaiting (when given) is called after every change and at least every
// kWaitingTickNs.
std::vector<CommandResult> RunChildren(std::span<const ChildSpec> specs, double limitSeconds,
                                       const std::function<void()>& whileWaiting = {});

// Raises this program's limit of open files (RLIMIT_NOFILE) to its hard limit, for many
// children at once; the children keep the limit the program was started with. The soft limit
// now in effect.
uint64_t RaiseOpenFileLimit();

// A failed start of errno `error` as the command interpreter reports it: lack of memory
// (ENOMEM) is its own error (result.error kOutOfMemory); anything else is a program that
// could not be started (end.how kNotStarted), with the system's reason in end.reason as
// strerror gives it ("Exec format error"; "Resource temporarily unavailable" for a limit on
// processes or threads, EAGAIN; "Too many open files" for EMFILE and ENFILE), so that a
// limit is never taken for lack of memory.
void DescribeStartFailure(int error, CommandResult& result);

// The system's name of a signal, "SIGXFSZ".
std::string SignalName(int signal);

// The processor a process runs on or last ran on (field 39 of /proc/PID/stat), and how often
// the kernel moved it to another one (/proc/PID/sched, where the kernel keeps it); none
// where they cannot be read.
std::optional<int> ProcessorOfProcess(pid_t pid);
std::optional<int64_t> MigrationsOfProcess(pid_t pid);

}  // namespace pc::sys
