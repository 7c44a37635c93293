// Running the built test programs from outside, for the program tests and the benchmarks:
// scratch directories, programs run through the tests' child runner, and readers of objdump's and
// callgrind's output.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/child/child_process.h"
#include "tests/programs/instruction_sets.h"

namespace kv::probe {

inline constexpr char kResultFile[] = "KV&&VVVQ.$$$";

// A fresh directory under the temporary folder, open to every user, removed with its content.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// How a program ended: its status or signal, what it wrote, whether it ran past its limit.
using RunResult = kvchild::Ended;

// Runs `argv` (argv[0] found on the PATH unless it holds a slash) in `dir`, killing it after
// `timeoutSeconds`.
RunResult Run(const std::vector<std::string>& argv, const std::string& dir,
              double timeoutSeconds = 60);

// The last of the processors that this process may run on, or with fromLast the one that many
// places before it (counting round again past the first).
int LastAllowedProcessor(int fromLast = 0);

// This process, and every child it starts meanwhile, on one processor alone for the scope.
class PinnedTo {
 public:
  explicit PinnedTo(int processor);
  ~PinnedTo();
  PinnedTo(const PinnedTo&) = delete;
  PinnedTo& operator=(const PinnedTo&) = delete;

 private:
  std::vector<unsigned char> before_;  // the processor set it had, as sched_getaffinity gave it
};

// A busy loop in a child of its own, on the processors this process may run on, from its
// construction to End() or its destruction.
class BusyLoop {
 public:
  BusyLoop();
  ~BusyLoop();
  BusyLoop(const BusyLoop&) = delete;
  BusyLoop& operator=(const BusyLoop&) = delete;

  // Ends the loop and gives the processor time it had, in seconds.
  double End();

 private:
  std::unique_ptr<kvchild::Child> child_;
};

// Why `program` cannot start here (the host lacks 32-bit support, say), or nothing.
std::optional<std::string> CannotStart(const std::string& program);

std::optional<std::string> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
std::optional<std::string> FindOnPath(const std::string& name);

// The procedures of an executable as objdump shows them, in the instruction set the file is
// built for.
struct Instruction {
  uint64_t address = 0;
  std::string mnemonic;
  // As objdump prints them without its comment: in AT&T order (sources first) on x86,
  // destination first on ARM.
  std::string operands;
  Flow flow = Flow::kOther;
  std::optional<uint64_t> target;  // a direct branch or call
  std::string targetName;          // the symbol objdump names for the target
};

struct Function {
  std::string name;  // demangled
  uint64_t start = 0;
  std::vector<Instruction> code;
};

// Every function of `executable`, by demangled name; empty when no objdump of its
// instruction set reads it.
std::map<std::string, Function> Disassemble(const std::string& executable);

// The function whose demangled name contains `part` (the first such), or null.
const Function* FindFunction(const std::map<std::string, Function>& functions,
                             const std::string& part);

// The functions that `code` transfers control to: calls, and jumps to the start of another
// function (tail calls), by the names objdump gives their targets.
std::vector<std::string> Callees(const Function& function, uint64_t from = 0,
                                 uint64_t to = UINT64_MAX);

// The address range [first, last] of the innermost loop of `function` that contains the
// instruction at `address`, found from its backward branches.
std::optional<std::pair<uint64_t, uint64_t>> LoopAround(const Function& function, uint64_t address);

// What callgrind counted in one run of a program.
struct Profile {
  uint64_t instructions = 0;             // every instruction collected
  std::map<std::string, uint64_t> self;  // instructions by function, without callees
  std::map<std::pair<std::string, std::string>, uint64_t> calls;  // (caller, callee): count
};

// Runs `program count` under callgrind in `dir`, counting inside main only and not inside the
// functions whose names match `uncounted` (callgrind patterns such as "*WaitForTickEdge*"). A
// run that measured no rate counts as well: it ran its loop.
std::optional<Profile> RunCallgrind(const std::string& program, const std::string& count,
                                    const std::string& dir,
                                    const std::vector<std::string>& uncounted, std::string* error);

// What qemu-user saw of one run of a program in its trace of the blocks it executes: how
// often a block began at each address watched (as the file places it).
struct Trace {
  std::map<uint64_t, uint64_t> blocksAt;
};

// Runs `program count` in `dir` under the qemu-user emulator of its instruction set, tracing
// the blocks that begin at `addresses` (function entries, loop heads). A run that measured no
// rate counts as well: it ran its loop. The emulator stands in for callgrind where valgrind
// cannot run a program: this suite under emulation, a build of another architecture.
std::optional<Trace> RunTraced(const std::string& program, const std::string& count,
                               const std::string& dir, const std::vector<uint64_t>& addresses,
                               std::string* error);

// The timed run's tick operations, whose instruction count follows the clock rather than the
// run count.
const std::vector<std::string>& TickOperations();

// The workload procedure (PROC1 to PROC8, FUNC1 to FUNC3) that `name` is, or empty.
std::string WorkloadProcedure(const std::string& name);

}  // namespace kv::probe
