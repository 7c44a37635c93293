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
  // An empty TMPDIR counts as unset; otherwise the directory would be created directly under the
  // root.
  std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/kv.XXXXXX";
  // mkdtemp writes the name it chose over the six X's, so it needs a writable buffer with its own
  // terminating zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = buffer.data();
  // mkdtemp creates the directory with mode 0700; this lets other users enter and read it.
  chmod(path_.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
  // The overload with an error code reports a failed removal there instead of throwing, which a
  // destructor must not do.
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

// Collects the allowed processors from the highest number down and indexes that list modulo its
// length. With 0 to 3 allowed, the list is 3, 2, 1, 0, so fromLast 1 gives 2 and fromLast 4 comes
// round to 3. Processor 0 is the answer when the set cannot be read.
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
  // An empty `before_` tells the destructor that there is no earlier set to put back.
  if (sched_getaffinity(0, sizeof(cpu_set_t), before) != 0) before_.clear();
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  // Children inherit the affinity of the thread that forks them, so what is started during the
  // scope stays on this processor too.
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
    // The empty volatile asm counts as a side effect, so the compiler has to keep the loop
    // although it computes nothing.
    for (;;) asm volatile("");
    return 0;
  };
  // A backstop for a loop that is never ended; End() or the destructor normally comes long before.
  command.timeoutSeconds = 3600;
  child_ = std::make_unique<kvchild::Child>(command);
}

BusyLoop::~BusyLoop() { End(); }

double BusyLoop::End() {
  // After the first End() the child is gone, so a second call, or the destructor's, does nothing
  // and gives 0.
  if (!child_) return 0;
  // utime and stime, the 14th and 15th fields of its stat, after the name in parentheses.
  double seconds = 0;
  if (const auto stat = pc::sys::ProcessStat::Of(child_->Pid())) {
    const int64_t ticks = stat->Number(pc::sys::StatField::kUserTicks).value_or(0) +
                          stat->Number(pc::sys::StatField::kSystemTicks).value_or(0);
    // The kernel counts in clock ticks: 250 ticks at 100 per second are 2.5 seconds.
    seconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // The child has to go only after its stat was read, because the process entry disappears with
  // it.
  child_.reset();
  return seconds;
}

// Finds out by really running the program without arguments, for up to 30 seconds, in a scratch
// directory that takes whatever it writes there. How the run ends does not matter, only whether it
// started.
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

// Nothing means that the file could not be opened; an empty file gives an empty string.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  // The stream is a temporary, so the content is flushed and the file closed by the end of this
  // statement. Earlier content is replaced.
  std::ofstream(path, std::ios::binary) << content;
}

std::optional<std::string> FindOnPath(const std::string& name) { return kvchild::FindOnPath(name); }

std::map<std::string, Function> Disassemble(const std::string& executable) {
  std::map<std::string, Function> functions;
  const InstructionSet set = InstructionSetOf(executable);
  RunResult r;
  for (const std::string& objdump : ObjdumpsFor(set)) {
    if (!FindOnPath(objdump)) continue;
    // objdump runs in the root directory, so `executable` should be an absolute path. The options
    // demangle the names and drop the raw bytes, which the patterns below do not expect.
    r = Run({objdump, "-d", "-C", "--no-show-raw-insn", executable}, "/");
    if (r.started && r.status == 0) break;
  }
  // `r` holds the last objdump tried, so a failure here means that none on the list succeeded.
  if (!r.started || r.status != 0) return functions;

  static const std::regex header(R"(^([0-9a-f]+) <(.*)>:$)");
  static const std::regex line(R"(^\s*([0-9a-f]+):\s+(.*)$)");
  // A direct target at the end of the operands: "401136 <name>" or "w0, 4005f0 <name+0x20>".
  static const std::regex target(R"((?:^|[\s,])([0-9a-f]+) <(.*)>\s*$)");
  std::istringstream text(r.out);
  std::string row;
  Function* current = nullptr;
  std::smatch m;
  while (std::getline(text, row)) {
    if (std::regex_match(row, m, header)) {
      Function& f = functions[m[2]];
      f.name = m[2];
      f.start = std::stoull(m[1], nullptr, 16);
      // A std::map does not move its elements on insertion, so this pointer stays valid while
      // later functions are added.
      current = &f;
      continue;
    }
    // Rows before the first function header, blank rows and section titles fall out here.
    if (current == nullptr || !std::regex_match(row, m, line)) continue;
    Instruction in;
    in.address = std::stoull(m[1], nullptr, 16);
    std::istringstream words(m[2].str());
    std::string word;
    // Prefixes such as "bnd" or "notrack" come before the mnemonic.
    while (words >> word && (word == "bnd" || word == "notrack" || word == "rep" ||
                             word == "repz" || word == "lock" || word == "data16")) {
    }
    // With its prefix skipped, "repz ret" is stored as "ret", which FlowOf can recognise as a
    // return.
    in.mnemonic = word;
    std::string operands;
    std::getline(words, operands);
    // objdump's comment: "# 4010 <x>" on x86, "@ 0x41" on arm, "// #65" on arm64.
    const char* comment = set == InstructionSet::kArm32   ? "@"
                          : set == InstructionSet::kArm64 ? "//"
                                                          : "#";
    // The comment has to go before the target is searched for. In "call *0x2fe2(%rip) # 403fe0
    // <x>" it ends just like a direct target, and the indirect call would be recorded as a direct
    // one.
    if (const size_t at = operands.find(comment); at != std::string::npos) operands.erase(at);
    const size_t first = operands.find_first_not_of(" \t");
    const size_t last = operands.find_last_not_of(" \t");
    in.operands = first == std::string::npos ? "" : operands.substr(first, last - first + 1);
    in.flow = FlowOf(set, in.mnemonic, in.operands);
    std::smatch t;
    // Instructions that only form an address, such as arm64's adrp, print "<name>" as well, so a
    // target is looked for only where control may be transferred.
    if (in.flow != Flow::kOther && std::regex_search(in.operands, t, target)) {
      in.target = std::stoull(t[1], nullptr, 16);
      in.targetName = t[2];
    }
    current->code.push_back(in);
  }
  return functions;
}

const Function* FindFunction(const std::map<std::string, Function>& functions,
                             const std::string& part) {
  // The map is ordered by name, so the first match is the first alphabetically, not the lowest in
  // memory. The result points into `functions` and must not outlive it.
  for (const auto& [name, f] : functions) {
    if (name.find(part) != std::string::npos) return &f;
  }
  return nullptr;
}

namespace {

// kCaseJump is left out on purpose: a jump through the table of cases stays inside its function,
// and Callees would otherwise list it as an indirect jump.
bool IsJump(Flow flow) { return flow == Flow::kJump || flow == Flow::kConditionalJump; }

// A branch target inside a function shows as "name+0x12"; a function's start has no offset.
bool IsFunctionStart(const std::string& targetName) {
  return targetName.find("+0x") == std::string::npos;
}

}  // namespace

std::vector<std::string> Callees(const Function& function, uint64_t from, uint64_t to) {
  std::vector<std::string> callees;
  for (const Instruction& in : function.code) {
    // Both ends of the range are included, so a pair from LoopAround can be passed as it is and
    // its closing branch is covered.
    if (in.address < from || in.address > to) continue;
    if (in.flow == Flow::kCall) {
      callees.push_back(in.target ? in.targetName : "(indirect)");
    } else if (IsJump(in.flow) && in.target && IsFunctionStart(in.targetName) &&
               *in.target != function.start) {
      // A jump to the start of a function is a tail call, except when it goes to this function's
      // own start, which is a loop. Names are added in code order, and a repeated callee is listed
      // again.
      callees.push_back(in.targetName);
    } else if (IsJump(in.flow) && !in.target) {
      // Without a known target the jump might leave the function, so it is listed rather than
      // dropped.
      callees.push_back("(indirect jump)");
    }
  }
  return callees;
}

std::optional<std::pair<uint64_t, uint64_t>> LoopAround(const Function& function,
                                                        uint64_t address) {
  // Each backward branch spans a range from its target to itself, and the narrowest one around
  // `address` wins. For 0x114, with branches from 0x130 to 0x100 and from 0x120 to 0x110, the
  // spans are 0x30 and 0x10, so the result is {0x110, 0x120}.
  std::optional<std::pair<uint64_t, uint64_t>> best;
  for (const Instruction& in : function.code) {
    if (!IsJump(in.flow) || !in.target) continue;
    const uint64_t target = *in.target;
    if (target > in.address || target < function.start) continue;  // not a backward branch
    if (target > address || in.address < address) continue;
    if (!best || in.address - target < best->second - best->first) best = {{target, in.address}};
  }
  return best;
}

namespace {

// A run that measured no rate ran its loop all the same: slowed, the clock's ticks hold few
// polls, and a pass of some iterations may last under one tick.
bool RanTheLoop(const RunResult& r) {
  // Status 2 alone is still a failure; the message has to be there as well.
  return r.status == 0 || (r.status == 2 && r.err.find("no rate measured") != std::string::npos);
}

std::optional<std::string> FirstOnPath(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (auto path = FindOnPath(name)) return path;
  }
  return std::nullopt;
}

// The guest address of the code's start that qemu's page log gives ("start_code  0x...").
std::optional<uint64_t> StartCodeOf(const std::string& log) {
  static const std::regex startCode(R"(start_code\s+0x([0-9a-f]+))");
  std::smatch m;
  if (!std::regex_search(log, m, startCode)) return std::nullopt;
  return std::stoull(m[1], nullptr, 16);
}

}  // namespace

std::optional<Profile> RunCallgrind(const std::string& program, const std::string& count,
                                    const std::string& dir,
                                    const std::vector<std::string>& uncounted, std::string* error) {
  const std::string out = dir + "/callgrind.out";
  // Uncompressed output repeats the full name on each fn= and cfn= line. With compression, a name
  // appears once with a number and later only as that number, which the parser below does not
  // resolve.
  std::vector<std::string> argv = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                                   "--compress-strings=no", "--compress-pos=no"};
  // Toggling a function's collection switches collection off at the start, so main switches
  // it on and each uncounted function off again while it runs.
  argv.push_back("--toggle-collect=main");
  for (const std::string& f : uncounted) argv.push_back("--toggle-collect=" + f);
  argv.push_back(program);
  argv.push_back(count);
  const RunResult r = Run(argv, dir, 280);
  if (!r.started || !RanTheLoop(r)) {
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
  // Set between a calls= line and the cost line that follows it, which belongs to the call and not
  // to the function's own instructions.
  bool callCost = false;
  while (std::getline(lines, row)) {
    if (row.rfind("fn=", 0) == 0) {
      fn = row.substr(3);
      callCost = false;
    } else if (row.rfind("cfn=", 0) == 0) {
      cfn = row.substr(4);
    } else if (row.rfind("calls=", 0) == 0) {
      // Conversion stops at the first space, so "calls=3 50" adds 3. The same pair can occur at
      // several call sites, hence the sum.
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
        // Adding this cost to `self` would count the callee's instructions in the caller too.
        // After "calls=3 50", the row "16 400" is skipped, and a following "17 5" adds 5 to the
        // caller.
        callCost = false;  // the inclusive cost of the call just listed
      } else {
        profile.self[fn] += cost;
      }
    }
  }
  return profile;
}

std::optional<Trace> RunTraced(const std::string& program, const std::string& count,
                               const std::string& dir, const std::vector<uint64_t>& addresses,
                               std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Trace> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  const InstructionSet set = InstructionSetOf(program);
  const std::optional<std::string> qemu = FirstOnPath(EmulatorsFor(set));
  if (!qemu) return fail(std::string("no qemu-user emulator of ") + NameOf(set) + " on PATH");
  const std::optional<uint64_t> fileStart = LowestCodeAddress(program);
  if (!fileStart) return fail("no executable segment in " + program);

  // Where the emulator loads the code (a position-independent program lies wherever it puts
  // it): a first run logs the layout, the traced run logs it again, and the two must agree.
  const std::string layoutLog = dir + "/qemu-layout.log";
  // This run is needed only for its log, so its exit status is not checked: it must have started
  // and logged a start_code.
  RunResult r = Run({*qemu, "-d", "page", "-D", layoutLog, program, "1"}, dir, 120);
  const std::optional<uint64_t> start = StartCodeOf(ReadFile(layoutLog).value_or(""));
  if (!r.started || !start) return fail("qemu gave no layout of " + program + ": " + r.err);
  // What the loader added to the file's addresses: a file start of 0x1000 loaded at 0x5500001000
  // gives 0x5500000000. It is added to each watched address and taken off again when the trace is
  // read.
  const uint64_t bias = *start - *fileStart;

  std::string filter;
  for (uint64_t address : addresses) {
    char range[40];
    // Each address becomes a range of one byte, joined by commas: 0x1640 and 0x1700 with that bias
    // give "0x5500001640+1,0x5500001700+1".
    std::snprintf(range, sizeof range, "%s0x%llx+1", filter.empty() ? "" : ",",
                  static_cast<unsigned long long>(address + bias));
    filter += range;
  }
  const std::string log = dir + "/qemu-trace.log";
  // "nochain" keeps qemu from linking translated blocks directly to each other; linked blocks run
  // on without a log line, and the counts would come out too low. "page" logs the layout again for
  // the comparison below.
  r = Run({*qemu, "-d", "page,exec,nochain", "-dfilter", filter, "-D", log, program, count}, dir,
          280);
  if (!r.started || !RanTheLoop(r)) {
    return fail("traced run of " + program + " " + count + " failed (status " +
                std::to_string(r.status) + "): " + r.err.substr(0, 2000));
  }
  const std::optional<std::string> text = ReadFile(log);
  if (!text) return fail("no trace in " + log);
  // The filter was built from the first run's bias, so with another layout it would have watched
  // the wrong addresses. A log without start_code fails here too.
  if (StartCodeOf(*text) != start)
    return fail("qemu loaded " + program + " elsewhere the second time");

  // "Trace 0: 0x7f12... [00000000/0000005500000640/...] name": the guest address is the second
  // field in the brackets.
  static const std::regex block(R"(^Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/)");
  Trace trace;
  std::istringstream lines(*text);
  std::string row;
  std::smatch m;
  while (std::getline(lines, row)) {
    if (row.rfind("Trace ", 0) != 0 || !std::regex_search(row, m, block)) continue;
    // Keys are the file's own addresses again, as the caller passed them. An address at which no
    // block began has no entry, rather than a zero.
    ++trace.blocksAt[std::stoull(m[1], nullptr, 16) - bias];
  }
  return trace;
}

const std::vector<std::string>& TickOperations() {
  // Stars on both sides let a pattern match whatever scope, template arguments and parameters
  // surround the name. The form suits RunCallgrind's `uncounted`.
  static const std::vector<std::string> patterns = {"*WaitForTickEdge*", "*CountToNextEdge*",
                                                    "*PollsPerTick*"};
  return patterns;
}

std::string WorkloadProcedure(const std::string& name) {
  // The opening parenthesis must follow directly, so a longer name that merely begins like a
  // procedure does not match: "Dhrystone<T>::PROC3(int)" gives "PROC3", and "PROC12(" gives
  // nothing.
  static const std::regex procedure(R"(Dhrystone<[^>]*>::((PROC[1-8])|(FUNC[1-3]))\()");
  std::smatch m;
  if (std::regex_search(name, m, procedure)) return m[1];
  return "";
}

}  // namespace kv::probe
