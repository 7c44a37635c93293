// Scratch directories, programs run, and the objdump and callgrind readers.
#include "tests/programs/program_probe.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "pc/sys/process_files.h"

namespace kv::probe {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/kv.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = buffer.data();
  chmod(path_.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

RunResult Run(const std::vector<std::string>& argv, const std::string& dir, double timeoutSeconds) {
  kvchild::Command command;
  command.argv = argv;
  command.dir = dir;
  command.timeoutSeconds = timeoutSeconds;
  return kvchild::Run(command);
}

int LastAllowedProcessor(int fromLast) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  std::vector<int> allowed;
  for (int processor = CPU_SETSIZE - 1; processor >= 0; --processor) {
    if (CPU_ISSET(processor, &set)) allowed.push_back(processor);
  }
  if (allowed.empty()) return 0;
  return allowed[static_cast<size_t>(fromLast) % allowed.size()];
}

PinnedTo::PinnedTo(int processor) : before_(sizeof(cpu_set_t)) {
  auto* before = reinterpret_cast<cpu_set_t*>(before_.data());
  if (sched_getaffinity(0, sizeof(cpu_set_t), before) != 0) before_.clear();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  sched_setaffinity(0, sizeof set, &set);
}

PinnedTo::~PinnedTo() {
  if (!before_.empty()) {
    sched_setaffinity(0, sizeof(cpu_set_t), reinterpret_cast<cpu_set_t*>(before_.data()));
  }
}

BusyLoop::BusyLoop() {
  kvchild::Command command;
  command.function = [] {
    for (;;) asm volatile("");
    return 0;
  };
  command.timeoutSeconds = 3600;
  child_ = std::make_unique<kvchild::Child>(command);
}

BusyLoop::~BusyLoop() { End(); }

double BusyLoop::End() {
  if (!child_) return 0;
  // utime and stime, the 14th and 15th fields of its stat, after the name in parentheses.
  double seconds = 0;
  if (const auto stat = pc::sys::ProcessStat::Of(child_->Pid())) {
    const int64_t ticks = stat->Number(pc::sys::StatField::kUserTicks).value_or(0) +
                          stat->Number(pc::sys::StatField::kSystemTicks).value_or(0);
    seconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  child_.reset();
  return seconds;
}

std::optional<std::string> CannotStart(const std::string& program) {
  ScratchDir dir;
  const RunResult r = Run({program}, dir.path(), 30);
  if (r.started) return std::nullopt;
  if (r.startError == ENOEXEC) {
    return "the host cannot run " + program + ": its kernel does not execute this format " +
           "(no 32-bit support)";
  }
  return "cannot start " + program + ": " + std::strerror(r.startError);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::optional<std::string> FindOnPath(const std::string& name) { return kvchild::FindOnPath(name); }

std::map<std::string, Function> Disassemble(const std::string& executable) {
  std::map<std::string, Function> functions;
  const RunResult r = Run({"objdump", "-d", "-C", "--no-show-raw-insn", executable}, "/");
  if (!r.started || r.status != 0) return functions;

  static const std::regex header(R"(^([0-9a-f]+) <(.*)>:$)");
  static const std::regex line(R"(^\s*([0-9a-f]+):\s+(.*)$)");
  std::istringstream text(r.out);
  std::string row;
  Function* current = nullptr;
  std::smatch m;
  while (std::getline(text, row)) {
    if (std::regex_match(row, m, header)) {
      Function& f = functions[m[2]];
      f.name = m[2];
      f.start = std::stoull(m[1], nullptr, 16);
      current = &f;
      continue;
    }
    if (current == nullptr || !std::regex_match(row, m, line)) continue;
    Instruction in;
    in.address = std::stoull(m[1], nullptr, 16);
    std::istringstream words(m[2].str());
    std::string word;
    // Prefixes such as "bnd" or "notrack" come before the mnemonic.
    while (words >> word && (word == "bnd" || word == "notrack" || word == "rep" ||
                             word == "repz" || word == "lock" || word == "data16")) {
    }
    in.mnemonic = word;
    std::string operand;
    words >> operand;
    std::string rest;
    std::getline(words, rest);
    in.operands = operand;
    if (!operand.empty() && std::isxdigit(static_cast<unsigned char>(operand[0])) &&
        operand.find_first_not_of("0123456789abcdef") == std::string::npos) {
      in.target = std::stoull(operand, nullptr, 16);
      const size_t open = rest.find('<');
      const size_t close = rest.rfind('>');
      if (open != std::string::npos && close != std::string::npos && close > open) {
        in.targetName = rest.substr(open + 1, close - open - 1);
      }
    }
    current->code.push_back(in);
  }
  return functions;
}

const Function* FindFunction(const std::map<std::string, Function>& functions,
                             const std::string& part) {
  for (const auto& [name, f] : functions) {
    if (name.find(part) != std::string::npos) return &f;
  }
  return nullptr;
}

namespace {

bool IsCall(const std::string& mnemonic) { return mnemonic.rfind("call", 0) == 0; }
bool IsJump(const std::string& mnemonic) { return !mnemonic.empty() && mnemonic[0] == 'j'; }

// A branch target inside a function shows as "name+0x12"; a function's start has no offset.
bool IsFunctionStart(const std::string& targetName) {
  return targetName.find("+0x") == std::string::npos;
}

}  // namespace

std::vector<std::string> Callees(const Function& function, uint64_t from, uint64_t to) {
  std::vector<std::string> callees;
  for (const Instruction& in : function.code) {
    if (in.address < from || in.address > to) continue;
    if (IsCall(in.mnemonic)) {
      callees.push_back(in.target ? in.targetName : "(indirect)");
    } else if (IsJump(in.mnemonic) && in.target && IsFunctionStart(in.targetName) &&
               *in.target != function.start) {
      callees.push_back(in.targetName);
    } else if (IsJump(in.mnemonic) && !in.target) {
      callees.push_back("(indirect jump)");
    }
  }
  return callees;
}

std::optional<std::pair<uint64_t, uint64_t>> LoopAround(const Function& function,
                                                        uint64_t address) {
  std::optional<std::pair<uint64_t, uint64_t>> best;
  for (const Instruction& in : function.code) {
    if (!IsJump(in.mnemonic) || !in.target) continue;
    const uint64_t target = *in.target;
    if (target > in.address || target < function.start) continue;  // not a backward branch
    if (target > address || in.address < address) continue;
    if (!best || in.address - target < best->second - best->first) best = {{target, in.address}};
  }
  return best;
}

std::optional<Profile> RunCallgrind(const std::string& program, const std::string& count,
                                    const std::string& dir,
                                    const std::vector<std::string>& uncounted, std::string* error) {
  const std::string out = dir + "/callgrind.out";
  std::vector<std::string> argv = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                                   "--compress-strings=no", "--compress-pos=no"};
  // Toggling a function's collection switches collection off at the start, so main switches
  // it on and each uncounted function off again while it runs.
  argv.push_back("--toggle-collect=main");
  for (const std::string& f : uncounted) argv.push_back("--toggle-collect=" + f);
  argv.push_back(program);
  argv.push_back(count);
  const RunResult r = Run(argv, dir, 280);
  // Slowed by callgrind, the clock's ticks hold few polls, and a pass of some iterations may
  // last under one tick: it then ends with status 2 and no rate, having run its loop all the
  // same.
  const bool ranTheLoop =
      r.status == 0 || (r.status == 2 && r.err.find("no rate measured") != std::string::npos);
  if (!r.started || !ranTheLoop) {
    if (error != nullptr) {
      *error = "callgrind run of " + program + " " + count + " failed (status " +
               std::to_string(r.status) + "): " + r.err.substr(0, 2000);
    }
    return std::nullopt;
  }
  const std::optional<std::string> text = ReadFile(out);
  if (!text) {
    if (error != nullptr) *error = "no callgrind output in " + out;
    return std::nullopt;
  }

  Profile profile;
  std::istringstream lines(*text);
  std::string row, fn, cfn;
  bool callCost = false;
  while (std::getline(lines, row)) {
    if (row.rfind("fn=", 0) == 0) {
      fn = row.substr(3);
      callCost = false;
    } else if (row.rfind("cfn=", 0) == 0) {
      cfn = row.substr(4);
    } else if (row.rfind("calls=", 0) == 0) {
      profile.calls[{fn, cfn}] += std::stoull(row.substr(6));
      callCost = true;
    } else if (row.rfind("totals:", 0) == 0 || row.rfind("summary:", 0) == 0) {
      profile.instructions = std::stoull(row.substr(row.find(':') + 1));
    } else if (!row.empty() && (std::isdigit(static_cast<unsigned char>(row[0])) || row[0] == '+' ||
                                row[0] == '-' || row[0] == '*')) {
      std::istringstream fields(row);
      std::string position;
      uint64_t cost = 0;
      fields >> position >> cost;
      if (callCost) {
        callCost = false;  // the inclusive cost of the call just listed
      } else {
        profile.self[fn] += cost;
      }
    }
  }
  return profile;
}

const std::vector<std::string>& TickOperations() {
  static const std::vector<std::string> patterns = {"*WaitForTickEdge*", "*CountToNextEdge*",
                                                    "*PollsPerTick*"};
  return patterns;
}

std::string WorkloadProcedure(const std::string& name) {
  static const std::regex procedure(R"(Dhrystone<[^>]*>::((PROC[1-8])|(FUNC[1-3]))\()");
  std::smatch m;
  if (std::regex_search(name, m, procedure)) return m[1];
  return "";
}

}  // namespace kv::probe
