// Starting the built kvrate in a sandbox, and the looks at processes beside it.
#include "tests/kvrate/kvrate_process.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pc/sys/process_files.h"

namespace kvrate_test {

namespace {

// Turns a Sandbox and a Launch into a child's command, runs it, and reports a wait that ran out as
// a test failure instead of throwing. RunKvrate starts and waits in one call, while a
// KvrateProcess held by the test can be looked at by its pid in between. Those looks read the
// process's state afresh at each call, so an answer may be stale at once. WaitFor polls on the
// steady clock, which setting the system's time does not move.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string KvratePath() { return std::string(KV_BIN_DIR) + "/kvrate"; }

std::vector<std::string> Sandbox::EntriesOf(const std::string& folder) {
  std::vector<std::string> entries;
  std::error_code error;
  // With the error code nothing is thrown for a missing folder: the list is empty, and an error
  // midway keeps the entries found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    entries.push_back(it->path().string());
  return entries;
}

namespace {

kvchild::Command CommandOf(const Sandbox& sandbox, const Launch& launch) {
  kvchild::Command command;
  command.argv = {launch.program.empty() ? KvratePath() : launch.program};
  command.argv.insert(command.argv.end(), launch.args.begin(), launch.args.end());
  command.dir = launch.cwd.empty() ? sandbox.cwd.path() : launch.cwd;
  command.env = {{"NO_COLOR", std::nullopt},
                 {"TMPDIR", sandbox.tmp.path()},
                 {"HOME", sandbox.home.path()},
                 {"XDG_DATA_HOME", sandbox.home.File("data")}};
  // Applied last so that the launch wins over the sandbox: {"HOME", nullopt} here replaces the
  // scratch home.
  for (const auto& [name, value] : launch.env) command.env[name] = value;
  command.asNobody = launch.asNobody;
  command.timeoutSeconds = 3600;  // each Wait says how long
  return command;
}

}  // namespace

KvrateProcess::KvrateProcess(const Sandbox& sandbox, const Launch& launch)
    : child_(CommandOf(sandbox, launch)) {}

Ended KvrateProcess::Wait(double timeoutSeconds) {
  const Ended ended = child_.Wait(timeoutSeconds);
  // Not fatal, so the caller still gets what the child left.
  EXPECT_FALSE(ended.timedOut) << "kvrate did not end within " << timeoutSeconds << " s";
  return ended;
}

Ended RunKvrate(const Sandbox& sandbox, const Launch& launch, double timeoutSeconds) {
  KvrateProcess process(sandbox, launch);
  return process.Wait(timeoutSeconds);
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    // atoi gives 0 for names such as "self" or "..", which are no processes.
    if (pid <= 0) continue;
    const std::optional<pc::sys::ProcessStat> stat = pc::sys::ProcessStat::Of(pid);
    // A process may end after its folder was listed; it then has no stat and is passed over.
    if (stat && stat->Number(pc::sys::StatField::kParent) == parent) children.push_back(pid);
  }
  closedir(proc);
  return children;
}

bool Gone(pid_t pid) {
  const std::optional<pc::sys::ProcessStat> stat = pc::sys::ProcessStat::Of(pid);
  // A zombie still has a stat, so a missing one alone would not tell that a process ended.
  return !stat || stat->State() == 'Z' || stat->State() == 'X';
}

long long ProcessorTicks(pid_t pid) {
  const std::optional<pc::sys::ProcessStat> stat = pc::sys::ProcessStat::Of(pid);
  if (!stat) return 0;
  return stat->Number(pc::sys::StatField::kUserTicks).value_or(0) +
         stat->Number(pc::sys::StatField::kSystemTicks).value_or(0);
}

bool WaitFor(const std::function<bool()>& condition, double seconds) {
  const double deadline = Now() + seconds;
  while (Now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, since the deadline may pass during the sleep; with seconds at 0 it is the only
  // one.
  return condition();
}

void WriteProgram(const std::string& path, const std::string& script) {
  kv::probe::WriteFile(path, script);
  // 0755 lets other users, such as nobody, run it too.
  chmod(path.c_str(), 0755);
}

nlohmann::json ParsedJson(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << "not JSON (" << e.what() << "): " << text;
    // The test goes on with a null document.
    return nlohmann::json();
  }
}

}  // namespace kvrate_test
