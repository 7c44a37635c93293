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

namespace kvrate_test {

namespace {

// Starts a program with its folders and variables pointed into a sandbox, and watches processes
// from outside through /proc. A launch is turned into a command for the child runner, which starts
// it on construction and is then waited for. The looks at other processes each read the stat file
// anew, since a process may end at any moment; a file that cannot be read is taken as a process
// that is not there. WaitFor is the loop that repeats such a look until it holds.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string KvratePath() { return std::string(KV_BIN_DIR) + "/kvrate"; }

std::vector<std::string> Sandbox::EntriesOf(const std::string& folder) {
  std::vector<std::string> entries;
  std::error_code error;
  // The error is tested before each step, so a folder that is missing or cannot be read ends the
  // walk without throwing, and the entries found so far are returned.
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
  // The launch's variables come after the sandbox's, so a test can replace TMPDIR or HOME, or
  // remove one with nullopt.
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
    // atoi gives 0 for entries that are not processes, such as "self" or "meminfo".
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // In "42 (a) b) S 7" the last parenthesis ends the name, so the state is S and the parent 7.
    // Reading from the left would stop inside the name.
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      children.push_back(pid);
  }
  closedir(proc);
  return children;
}

bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  // The state stands two characters after the parenthesis, past one blank. Z is a process that has
  // ended but is not yet reaped, X a dead one.
  return close != std::string::npos && close + 2 < line.size() &&
         (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

long long ProcessorTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  long long ticks = 0;
  // Fields 14 and 15, utime and stime, counted from the state, field 3.
  for (int n = 3; n <= 15 && fields >> field; ++n)
    if (n >= 14) ticks += std::atoll(field.c_str());
  return ticks;
}

bool WaitFor(const std::function<bool()>& condition, double seconds) {
  const double deadline = Now() + seconds;
  while (Now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, so that a condition that came true during the final sleep counts, and a wait of
  // 0 seconds still looks once.
  return condition();
}

void WriteProgram(const std::string& path, const std::string& script) {
  kv::probe::WriteFile(path, script);
  // The mode is set after the file exists, and chmod is not narrowed by the umask, so a child
  // running as nobody can execute it too.
  chmod(path.c_str(), 0755);
}

nlohmann::json ParsedJson(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << "not JSON (" << e.what() << "): " << text;
    // The failure is recorded without ending the test, so the caller goes on with a null document.
    return nlohmann::json();
  }
}

}  // namespace kvrate_test
