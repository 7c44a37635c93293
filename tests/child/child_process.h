// The one way the tests start a child process: a program (argv, environment, working folder,
// standard streams, a time limit, optionally as the user nobody) or a function of the test run
// in a forked copy of it, waited for with a time limit, and how it ended.
//
//   kvchild::Command c;
//   c.argv = {"kv1.exe", "1000"};            // argv[0] is looked up on PATH unless it has a /
//   c.dir = scratch;                           // the working folder
//   c.env = {{"TMPDIR", tmp}, {"NO_COLOR", std::nullopt}};  // set, or removed
//   const kvchild::Ended e = kvchild::Run(c);  // e.status, e.signal, e.out, e.err ...
//
// A limit on a resource or another user's identity for a program goes into argv
// ({"prlimit", "--fsize=5", ...}, {"setpriv", ...}); asNobody does the latter without a
// program in between, for functions too.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvchild {

// Where one standard stream of the child goes.
struct Stream {
  enum class Kind { kNull, kKept, kText, kFile, kDescriptor };
  Kind kind = Kind::kNull;
  std::string text;  // kText: standard input's whole content; kFile: the path
  int fd = -1;       // kDescriptor

  static Stream Null() { return {}; }  // /dev/null
  // Standard output or error kept for Ended::out or Ended::err (in memory, not a pipe, so a
  // child never blocks on it and a grandchild that keeps it open delays nothing).
  static Stream Kept() { return {Kind::kKept, "", -1}; }
  static Stream Text(std::string content) { return {Kind::kText, std::move(content), -1}; }
  // Standard input read from the file; an output made afresh there (mode 0666 less the umask,
  // appended to, so that standard output and error may share one file).
  static Stream File(std::string path) { return {Kind::kFile, std::move(path), -1}; }
  // A descriptor of the test's own (a terminal's side, say); the test keeps and closes it.
  static Stream Descriptor(int descriptor) { return {Kind::kDescriptor, "", descriptor}; }
};

struct Command {
  std::vector<std::string> argv;
  // Run in the child instead of a program: its return value is the exit status (an exception
  // out of it is status 125 with its text on standard error).
  std::function<int()> function;
  std::string dir;  // the working folder; "" for the test's own
  // The test's environment with these variables set, or removed where nullopt.
  std::map<std::string, std::optional<std::string>> env;
  Stream in = Stream::Null();
  Stream out = Stream::Kept();
  Stream err = Stream::Kept();
  // After this the child is killed with its process group; Ended::timedOut says so.
  double timeoutSeconds = 60;
  // As root, the child runs as nobody (65534, no other groups), whose rights are any user's;
  // as another user it runs as that user.
  bool asNobody = false;
  // A session of its own with standard input (a terminal) as its controlling terminal, as a
  // program started in a terminal window has; otherwise a process group of its own.
  bool ownSession = false;
};

struct Ended {
  bool started = false;  // false: the program could not be executed at all
  int startError = 0;    // errno of the failed start (ENOEXEC: the kernel cannot run the file)
  bool timedOut = false;
  bool exited = false;
  int status = -1;  // the exit status, or -1 when the child did not exit
  int signal = 0;   // the signal that ended it, or 0
  std::string out, err;
  double seconds = 0;  // wall time from start to end
};

// A started child; the destructor kills it with its process group, and reaps it, unless it
// has been waited for.
class Child {
 public:
  explicit Child(const Command& command);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // Whether the program (or function) began to run; Wait gives the errno of a failed start.
  bool Started() const { return ended_.started; }
  // Whether it still runs (an ended child is not reaped by this look).
  bool Running() const;
  // Waits for its end, killing it with its group at the command's time limit (or, given
  // seconds, that long from now).
  Ended Wait(std::optional<double> seconds = std::nullopt);

 private:
  void Kill();

  pid_t pid_ = -1;
  int pidFd_ = -1;
  int outFd_ = -1, errFd_ = -1;
  double timeoutSeconds_ = 0;
  double started_ = 0;
  bool waited_ = false;
  Ended ended_;
};

// Starts the command and waits for its end.
Ended Run(const Command& command);

// The file that runs as `name`: a path with a slash as it is, else the first executable of
// that name on PATH.
std::optional<std::string> FindOnPath(const std::string& name);

}  // namespace kvchild
