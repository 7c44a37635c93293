// The built kvrate as the program tests run it, through the tests' child runner: in a sandbox
// of scratch folders for its temporary files, its home and its current folder, with its
// standard output and error kept, waited for or signalled while it runs; and what the tests look at
// beside it (a process's children, whether a process still runs, a JSON document, fake test
// programs).
#pragma once

#include <sys/types.h>
#include <sys/utsname.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/child/child_process.h"
#include "tests/programs/program_probe.h"

namespace kvrate_test {

// How a kvrate process ended.
using Ended = kvchild::Ended;

// Scratch folders for one test: $TMPDIR, $HOME with $XDG_DATA_HOME below it, the current
// folder, and a folder for the test's own files.
struct Sandbox {
  kv::probe::ScratchDir tmp, home, cwd, files;
  // Every entry left in a folder, its subfolders' entries with them.
  static std::vector<std::string> EntriesOf(const std::string& folder);
};

struct Launch {
  using Variables = std::map<std::string, std::optional<std::string>>;
  Launch(std::vector<std::string> arguments = {}, Variables variables = {})  // NOLINT
      : args(std::move(arguments)), env(std::move(variables)) {}
  std::vector<std::string> args;
  // Variables set for it beyond the sandbox's; nullopt removes one.
  Variables env;
  std::string program;  // "" for the built kvrate
  std::string cwd;      // the folder it starts in; "" for the sandbox's current folder
  // Run as nobody when the test runs as root, whose right to write any file would hide a
  // refusal; as the test's own user otherwise.
  bool asNobody = false;
};

// A started kvrate.
class KvrateProcess {
 public:
  KvrateProcess(const Sandbox& sandbox, const Launch& launch);

  pid_t Pid() const { return child_.Pid(); }
  // Waits for its end, killing it after timeoutSeconds (a failure of the test).
  Ended Wait(double timeoutSeconds = 300);

 private:
  kvchild::Child child_;
};

Ended RunKvrate(const Sandbox& sandbox, const Launch& launch, double timeoutSeconds = 300);

// The built kvrate and its folder.
std::string KvratePath();

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid);
// No such process, or one that has ended and waits to be reaped.
bool Gone(pid_t pid);
// The processor time a process has used, user and system, in clock ticks; 0 when unknown.
long long ProcessorTicks(pid_t pid);

// Waits until condition holds, looking every few milliseconds, at most seconds; whether it
// held.
bool WaitFor(const std::function<bool()>& condition, double seconds = 60);

// Writes an executable script.
void WriteProgram(const std::string& path, const std::string& script);

// The shell line a fake test program runs before it writes rate (a number, or a shell
// expansion such as "$r"): a wait as long as its loops, its argument, take at that rate, so
// that the system sees it run as long as its record claims; kvrate takes no rate that a run
// cannot have measured.
inline std::string TakesItsTime(const std::string& rate) {
  return "sleep \"$(awk -v n=\"$1\" -v r=\"" + rate + "\" 'BEGIN { printf \"%.6f\", n / r }')\"\n";
}

// A JSON document, or a failure of the test that names what was given.
nlohmann::json ParsedJson(const std::string& text);

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The name this host's kernel goes by, as the host facts record it.
inline std::string HostName() {
  utsname names{};
  uname(&names);
  return names.nodename;
}

}  // namespace kvrate_test
