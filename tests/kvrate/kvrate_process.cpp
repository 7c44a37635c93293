// Starting the built kvrate in a sandbox, and the looks at processes beside it.
#include "tests/kvrate/kvrate_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kvrate_test {

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string KvratePath() { return std::string(KV_BIN_DIR) + "/kvrate"; }

std::vector<std::string> Sandbox::EntriesOf(const std::string& folder) {
  std::vector<std::string> entries;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    entries.push_back(it->path().string());
  return entries;
}

KvrateProcess::KvrateProcess(const Sandbox& sandbox, const Launch& launch) {
  outPath_ = streams_.File("out");
  errPath_ = streams_.File("err");
  std::map<std::string, std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  variables.erase("NO_COLOR");
  variables["TMPDIR"] = sandbox.tmp.path();
  variables["HOME"] = sandbox.home.path();
  variables["XDG_DATA_HOME"] = sandbox.home.File("data");
  for (const auto& [name, value] : launch.env) {
    if (value)
      variables[name] = *value;
    else
      variables.erase(name);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = launch.program.empty() ? KvratePath() : launch.program;
  std::vector<std::string> words{program};
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string cwd = launch.cwd.empty() ? sandbox.cwd.path() : launch.cwd;
  const bool nobody = launch.asNobody && geteuid() == 0;
  if (nobody) {
    // The streams' folder must take the writes of nobody.
    chmod(streams_.path().c_str(), 0777);
  }

  pid_ = fork();
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    if (nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

KvrateProcess::~KvrateProcess() {
  if (pid_ > 0 && !waited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

Ended KvrateProcess::Wait(double timeoutSeconds) {
  Ended ended;
  if (pid_ <= 0) return ended;
  const double deadline = Now() + timeoutSeconds;
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) break;
    if (Now() >= deadline) {
      ended.timedOut = true;
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waited_ = true;
  ended.exited = WIFEXITED(status);
  ended.status = ended.exited ? WEXITSTATUS(status) : -1;
  ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  ended.out = kv::probe::ReadFile(outPath_).value_or("");
  ended.err = kv::probe::ReadFile(errPath_).value_or("");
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
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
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
  return condition();
}

void WriteProgram(const std::string& path, const std::string& script) {
  kv::probe::WriteFile(path, script);
  chmod(path.c_str(), 0755);
}

nlohmann::json ParsedJson(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << "not JSON (" << e.what() << "): " << text;
    return nlohmann::json();
  }
}

}  // namespace kvrate_test
