// Checks over the built test programs: every workload procedure stays a real call that returns
// to its caller, the timed loop calls nothing but them, PROC2 keeps its closing test, FUNC1's
// result has the build's width, and kv34.exe's overhead loop is in the binary and runs; the
// loop and the procedures start on 64-byte boundaries, kv2.exe runs kv1.exe's loop and
// procedures from the same places, and no program in bin/ carries the timing probe. The
// disassembly shows the code; callgrind shows what runs for two run counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pc/sys/processor.h"
#include "tests/programs/program_probe.h"

namespace kv {
namespace {

struct Build {
  const char* file;
  const char* widths;  // the workload's instantiation
  const char* proc0;   // a part of PROC0's name
  bool emptyLoop;      // kv34.exe's overhead interval holds an empty loop
  bool sixteen;        // a 16-bit build: its timing arithmetic in the coprocessor's precision
  const char* func1;   // x86: the register that holds FUNC1's result, an enumeration or a
                       // 32-bit integer
};

void PrintTo(const Build& p, std::ostream* os) { *os << p.file; }

const Build kBuilds[] = {
    {"kv1.exe", "Dhrystone<kv::Widths16>::", "PROC0<kv::Widths16", false, true, "%ax"},
    {"kv2.exe", "Dhrystone<kv::Widths16>::", "PROC0<kv::Widths16", false, true, "%ax"},
    {"kv34.exe", "Dhrystone<kv::Widths32>::", "PROC0_32<", true, false, "%eax"},
};

const char* const kProcedures[] = {"PROC1", "PROC2", "PROC3", "PROC4", "PROC5", "PROC6",
                                   "PROC7", "PROC8", "FUNC1", "FUNC2", "FUNC3"};

// Calls of each procedure in one iteration: PROC7 from the while loop, PROC1 and PROC3; FUNC1
// for 'A' and 'B' and from FUNC2; PROC6 from PROC1 only.
const std::map<std::string, uint64_t> kCallsPerIteration = {
    {"PROC1", 1}, {"PROC2", 1}, {"PROC3", 1}, {"PROC4", 1}, {"PROC5", 1}, {"PROC6", 1},
    {"PROC7", 3}, {"PROC8", 1}, {"FUNC1", 3}, {"FUNC2", 1}, {"FUNC3", 1}};

class BinaryTest : public testing::TestWithParam<Build> {
 protected:
  std::string Path() const { return std::string(KV_BIN_DIR) + "/" + GetParam().file; }
};

TEST_P(BinaryTest, TheTimedLoopCallsOnlyTheWorkloadProcedures) {
  const auto functions = probe::Disassemble(Path());
  ASSERT_FALSE(functions.empty()) << "objdump gave nothing for " << Path();

  for (const char* procedure : kProcedures) {
    SCOPED_TRACE(procedure);
    const probe::Function* f =
        probe::FindFunction(functions, GetParam().widths + std::string(procedure) + "(");
    ASSERT_NE(f, nullptr) << "not a procedure of its own";
    for (const std::string& callee : probe::Callees(*f)) {
      EXPECT_NE(probe::WorkloadProcedure(callee), "") << "calls " << callee;
    }
  }

  const probe::Function* proc0 = probe::FindFunction(functions, GetParam().proc0);
  ASSERT_NE(proc0, nullptr);
  const auto call = std::find_if(proc0->code.begin(), proc0->code.end(), [](const auto& in) {
    return in.flow == probe::Flow::kCall && probe::WorkloadProcedure(in.targetName) == "PROC5";
  });
  ASSERT_NE(call, proc0->code.end()) << "PROC0 does not call PROC5";
  const auto loop = probe::LoopAround(*proc0, call->address);
  ASSERT_TRUE(loop.has_value()) << "no loop around the call of PROC5";
  std::set<std::string> called;
  for (const std::string& callee : probe::Callees(*proc0, loop->first, loop->second)) {
    const std::string procedure = probe::WorkloadProcedure(callee);
    EXPECT_NE(procedure, "") << "the timed loop calls " << callee;
    called.insert(procedure);
  }
  for (const char* procedure :
       {"PROC5", "PROC4", "FUNC2", "PROC7", "PROC8", "PROC1", "FUNC1", "PROC2"}) {
    EXPECT_TRUE(called.count(procedure)) << "the timed loop does not call " << procedure;
  }
}

// Every workload procedure, PROC0, and the timed loop's first instruction lie on a 64-byte
// boundary in every build, so that the code of one build runs from the same places in the
// cache lines as the code of another.
TEST_P(BinaryTest, TheTimedLoopAndEveryProcedureStartOnA64ByteBoundary) {
  const auto functions = probe::Disassemble(Path());
  ASSERT_FALSE(functions.empty());
  for (const char* procedure : kProcedures) {
    const probe::Function* f =
        probe::FindFunction(functions, GetParam().widths + std::string(procedure) + "(");
    ASSERT_NE(f, nullptr) << procedure;
    EXPECT_EQ(f->start % 64, 0u) << procedure << " starts at " << std::hex << f->start;
  }
  const probe::Function* proc0 = probe::FindFunction(functions, GetParam().proc0);
  ASSERT_NE(proc0, nullptr);
  EXPECT_EQ(proc0->start % 64, 0u) << "PROC0 starts at " << std::hex << proc0->start;
  const auto call = std::find_if(proc0->code.begin(), proc0->code.end(), [](const auto& in) {
    return in.flow == probe::Flow::kCall && probe::WorkloadProcedure(in.targetName) == "PROC5";
  });
  ASSERT_NE(call, proc0->code.end());
  const auto loop = probe::LoopAround(*proc0, call->address);
  ASSERT_TRUE(loop.has_value());
  EXPECT_EQ(loop->first % 64, 0u) << "the timed loop starts at " << std::hex << loop->first;
}

// The programs in bin/ are never the test tree's instrumented copies, which read a second clock
// beside the timed interval and report it.
TEST_P(BinaryTest, CarriesNoTimingProbe) {
  const auto content = probe::ReadFile(Path());
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(content->find("timing probe"), std::string::npos);
  const auto functions = probe::Disassemble(Path());
  const probe::Function* proc0 = probe::FindFunction(functions, GetParam().proc0);
  ASSERT_NE(proc0, nullptr);
  for (const std::string& callee : probe::Callees(*proc0)) {
    EXPECT_EQ(callee.find("clock_gettime"), std::string::npos) << "PROC0 calls " << callee;
  }
}

// A jump to a procedure would let it return in its caller's place (a sibling call).
TEST_P(BinaryTest, EveryProcedureIsEnteredByACallAndReturns) {
  const auto functions = probe::Disassemble(Path());
  ASSERT_FALSE(functions.empty());
  for (const char* procedure : kProcedures) {
    SCOPED_TRACE(procedure);
    const probe::Function* f =
        probe::FindFunction(functions, GetParam().widths + std::string(procedure) + "(");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(std::any_of(f->code.begin(), f->code.end(), [](const auto& in) {
      return in.flow == probe::Flow::kReturn;
    })) << "no return of its own";
  }
  for (const auto& [name, f] : functions) {
    for (const probe::Instruction& in : f.code) {
      const bool jump = in.flow == probe::Flow::kJump || in.flow == probe::Flow::kConditionalJump;
      if (!jump || !in.target || in.targetName.find("+0x") != std::string::npos) {
        continue;
      }
      EXPECT_EQ(probe::WorkloadProcedure(in.targetName), "")
          << name << " jumps to " << in.targetName << " at " << std::hex << in.address;
    }
  }
}

// PROC2 repeats until its local enumeration is 0: the test after the pass stays in the code, so
// the loop around the test of CHAR1GLOB against 'A' ends in a conditional branch back.
TEST_P(BinaryTest, Proc2KeepsTheTestThatClosesItsLoop) {
  const auto functions = probe::Disassemble(Path());
  const probe::Function* proc2 =
      probe::FindFunction(functions, GetParam().widths + std::string("PROC2("));
  ASSERT_NE(proc2, nullptr);
  const probe::InstructionSet set = probe::InstructionSetOf(Path());
  const auto test = std::find_if(proc2->code.begin(), proc2->code.end(), [&](const auto& in) {
    return probe::ComparesWithImmediate(set, in.mnemonic, in.operands, 'A');
  });
  ASSERT_NE(test, proc2->code.end()) << "PROC2 does not compare with 'A'";
  const auto loop = probe::LoopAround(*proc2, test->address);
  ASSERT_TRUE(loop.has_value()) << "PROC2 runs its pass once, without the closing test";
  const auto branch = std::find_if(proc2->code.begin(), proc2->code.end(),
                                   [&](const auto& in) { return in.address == loop->second; });
  ASSERT_NE(branch, proc2->code.end());
  EXPECT_EQ(branch->flow, probe::Flow::kConditionalJump)
      << "the branch back " << branch->mnemonic << " does not test anything";
}

// Each caller reads FUNC1's result in the width the build gives it: the first instruction after
// the call that names the result register names it whole, not only its low byte.
TEST_P(BinaryTest, Func1GivesItsResultInTheWidthOfTheBuild) {
  const probe::InstructionSet set = probe::InstructionSetOf(Path());
  if (set != probe::InstructionSet::kX86_64 && set != probe::InstructionSet::kI386) {
    GTEST_SKIP() << NameOf(set) << " registers have no narrower names to read a result by; "
                 << "the workload's unit tests check the widths";
  }
  const auto functions = probe::Disassemble(Path());
  static const std::regex kResultRegister(R"(%(al|ax|eax|rax)\b)");
  int calls = 0;
  for (const auto& [name, f] : functions) {
    for (auto in = f.code.begin(); in != f.code.end(); ++in) {
      if (in->flow != probe::Flow::kCall || probe::WorkloadProcedure(in->targetName) != "FUNC1") {
        continue;
      }
      ++calls;
      std::smatch m;
      // A copy of the whole register into another one (i386, short of registers) reads no
      // width; the use after it does.
      static const std::regex kWholeCopy(R"(%(eax|rax),%\w+)");
      const auto use = std::find_if(in + 1, f.code.end(), [&](const probe::Instruction& next) {
        if (next.mnemonic == "mov" && std::regex_match(next.operands, kWholeCopy)) return false;
        return std::regex_search(next.operands, m, kResultRegister);
      });
      ASSERT_NE(use, f.code.end()) << name << " never reads FUNC1's result";
      EXPECT_EQ(m[0].str(), GetParam().func1)
          << name << " reads FUNC1's result as " << use->mnemonic << " " << use->operands;
    }
  }
  EXPECT_GE(calls, 2) << "FUNC1 is called from FUNC2 and from the timed loop";
}

TEST_P(BinaryTest, TheOverheadIntervalHoldsAnEmptyLoopInKv34Only) {
  const auto functions = probe::Disassemble(Path());
  ASSERT_FALSE(functions.empty());
  const probe::Function* proc0 = probe::FindFunction(functions, GetParam().proc0);
  ASSERT_NE(proc0, nullptr);
  // PROC0 runs the empty loop itself or through the timing of its overhead interval.
  std::vector<std::string> callees = probe::Callees(*proc0);
  for (const std::string& callee : probe::Callees(*proc0)) {
    if (callee.find("TimeUndisturbed") == std::string::npos) continue;
    if (const probe::Function* timing = probe::FindFunction(functions, callee)) {
      const std::vector<std::string> more = probe::Callees(*timing);
      callees.insert(callees.end(), more.begin(), more.end());
    }
  }
  const bool callsLoop = std::any_of(callees.begin(), callees.end(), [](const std::string& c) {
    return c.find("RunEmptyLoop") != std::string::npos;
  });
  EXPECT_EQ(callsLoop, GetParam().emptyLoop);
  if (!GetParam().emptyLoop) return;

  const probe::Function* loop = probe::FindFunction(functions, "RunEmptyLoop(");
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(probe::Callees(*loop).empty());
  const bool branchesBack = std::any_of(loop->code.begin(), loop->code.end(), [&](const auto& in) {
    return (in.flow == probe::Flow::kJump || in.flow == probe::Flow::kConditionalJump) &&
           in.target && *in.target < in.address;
  });
  EXPECT_TRUE(branchesBack) << "RunEmptyLoop has no loop";
}

// On x86 the 16-bit builds compute their intervals on the x87 with its 64-bit significand;
// kv34.exe in SSE registers, with no x87 instruction that could hold an extended
// intermediate. ARM has no extended format: every build computes on its floating-point unit,
// never in a software routine.
TEST_P(BinaryTest, TheTimingArithmeticHasThePrecisionOfTheBuild) {
  const probe::InstructionSet set = probe::InstructionSetOf(Path());
  const auto functions = probe::Disassemble(Path());
  const probe::Function* proc0 = probe::FindFunction(functions, GetParam().proc0);
  ASSERT_NE(proc0, nullptr);
  if (set == probe::InstructionSet::kArm64 || set == probe::InstructionSet::kArm32) {
    // fmul d0, d1, d2 on arm64; vmul.f64 d0, d1, d2 on arm.
    static const std::regex kArithmetic(R"(^v?f?(mul|div|add|sub)(\.f(32|64))?$)");
    bool arithmetic = false;
    for (const probe::Instruction& in : proc0->code) {
      const bool floating = in.mnemonic[0] == 'f' || in.mnemonic.find(".f") != std::string::npos;
      if (floating && std::regex_match(in.mnemonic, kArithmetic)) arithmetic = true;
    }
    EXPECT_TRUE(arithmetic) << "no floating-point arithmetic in PROC0";
    for (const std::string& callee : probe::Callees(*proc0)) {
      EXPECT_EQ(callee.find("__aeabi_"), std::string::npos) << "PROC0 calls " << callee;
      EXPECT_FALSE(std::regex_search(callee, std::regex(R"(^__\w+[dst]f[23]$)")))
          << "PROC0 calls " << callee;
    }
    return;
  }
  const std::set<std::string> x87Arithmetic = {"fmul", "fmulp", "fdiv", "fdivp", "fdivrp",
                                               "fadd", "faddp", "fsub", "fsubp", "fsubrp"};
  std::set<std::string> x87, arithmetic;
  for (const probe::Instruction& in : proc0->code) {
    if (in.mnemonic[0] == 'f') x87.insert(in.mnemonic);
    if (x87Arithmetic.count(in.mnemonic)) arithmetic.insert(in.mnemonic);
  }
  if (GetParam().sixteen) {
    EXPECT_FALSE(arithmetic.empty()) << "no x87 arithmetic in PROC0";
  } else {
    EXPECT_TRUE(x87.empty()) << "x87 instructions in PROC0: " << testing::PrintToString(x87);
  }
}

// Whether callgrind can count what this program runs: valgrind is there and runs it on the
// processor itself, in this build's own instruction set or, on x86-64, as i386.
bool CallgrindRuns(probe::InstructionSet set) {
  if (!probe::FindOnPath("valgrind") || pc::sys::EmulatingKernel()) return false;
  const std::string own = pc::sys::ProgramArchitecture();
  switch (set) {
    case probe::InstructionSet::kX86_64:
      return own == "amd64";
    case probe::InstructionSet::kI386:
      return own == "amd64" || own == "i386";
    case probe::InstructionSet::kArm64:
      return own == "arm64";
    case probe::InstructionSet::kArm32:
      return own == "armhf";
    case probe::InstructionSet::kUnknown:
      break;
  }
  return false;
}

// The same count under qemu-user, which tells how often a block began at each procedure's
// entry (its calls, whoever made them: a call of PROC6 from the loop body would make two an
// iteration) and at the head of kv34.exe's empty loop.
void ExpectTheWorkloadsCallsInATrace(const Build& build, const std::string& path) {
  const auto functions = probe::Disassemble(path);
  ASSERT_FALSE(functions.empty());
  std::map<uint64_t, std::string> entries;
  for (const char* procedure : kProcedures) {
    const probe::Function* f =
        probe::FindFunction(functions, build.widths + std::string(procedure) + "(");
    ASSERT_NE(f, nullptr) << procedure;
    entries[f->start] = procedure;
  }
  std::vector<uint64_t> watched;
  for (const auto& [address, procedure] : entries) watched.push_back(address);
  std::optional<uint64_t> emptyLoopHead, emptyLoopEntry;
  if (build.emptyLoop) {
    const probe::Function* loop = probe::FindFunction(functions, "RunEmptyLoop(");
    ASSERT_NE(loop, nullptr);
    for (const probe::Instruction& in : loop->code) {
      const bool jump = in.flow == probe::Flow::kJump || in.flow == probe::Flow::kConditionalJump;
      if (jump && in.target && *in.target <= in.address && *in.target >= loop->start)
        emptyLoopHead = *in.target;
    }
    ASSERT_TRUE(emptyLoopHead.has_value()) << "RunEmptyLoop has no loop";
    watched.push_back(*emptyLoopHead);
    emptyLoopEntry = loop->start;
    watched.push_back(loop->start);
  }
  // Fewer iterations than callgrind's: each traced block is a line of the log.
  constexpr uint64_t kShort = 2000, kLong = 6000;
  probe::ScratchDir dir;
  std::string error;
  const auto shortRun = probe::RunTraced(path, std::to_string(kShort), dir.path(), watched, &error);
  ASSERT_TRUE(shortRun.has_value()) << error;
  const auto longRun = probe::RunTraced(path, std::to_string(kLong), dir.path(), watched, &error);
  ASSERT_TRUE(longRun.has_value()) << error;
  auto blocks = [](const probe::Trace& t, uint64_t address) {
    const auto found = t.blocksAt.find(address);
    return found == t.blocksAt.end() ? uint64_t{0} : found->second;
  };
  std::map<std::string, uint64_t> perIteration;
  for (const auto& [address, procedure] : entries) {
    const uint64_t before = blocks(*shortRun, address), after = blocks(*longRun, address);
    ASSERT_GE(after, before) << procedure;
    EXPECT_EQ((after - before) % (kLong - kShort), 0u) << procedure;
    perIteration[procedure] = (after - before) / (kLong - kShort);
  }
  EXPECT_EQ(perIteration, kCallsPerIteration);
  if (emptyLoopHead) {
    // Called once or more (the overhead interval is timed again when the program lost the
    // processor in it), the loop goes back to its head at every iteration but the first.
    const uint64_t calls = blocks(*longRun, *emptyLoopEntry);
    EXPECT_GE(calls, 1u) << "the empty loop is not called";
    EXPECT_GE(blocks(*longRun, *emptyLoopHead), (kLong - 1) * calls)
        << "the empty loop does not run";
  }
}

TEST_P(BinaryTest, EachIterationMakesExactlyTheWorkloadsCalls) {
  if (const auto why = probe::CannotStart(Path())) GTEST_SKIP() << *why;
  const probe::InstructionSet set = probe::InstructionSetOf(Path());
  if (!CallgrindRuns(set)) {
    if (probe::EmulatorsFor(set).empty() || !probe::FindOnPath(probe::EmulatorsFor(set).front())) {
      GTEST_SKIP() << "neither valgrind nor " << probe::EmulatorsFor(set).front()
                   << " can count what " << NameOf(set) << " programs run here";
    }
    ExpectTheWorkloadsCallsInATrace(GetParam(), Path());
    return;
  }
  constexpr uint64_t kShort = 20000, kLong = 60000;
  probe::ScratchDir dir;
  std::string error;
  const auto shortRun = probe::RunCallgrind(Path(), std::to_string(kShort), dir.path(),
                                            probe::TickOperations(), &error);
  // valgrind does not decode every instruction of a later level (SSE4 in an i386 program).
  if (!shortRun && error.find("Unrecognised instruction") != std::string::npos &&
      probe::FindOnPath(probe::EmulatorsFor(set).front())) {
    ExpectTheWorkloadsCallsInATrace(GetParam(), Path());
    return;
  }
  ASSERT_TRUE(shortRun.has_value()) << error;
  const auto longRun = probe::RunCallgrind(Path(), std::to_string(kLong), dir.path(),
                                           probe::TickOperations(), &error);
  ASSERT_TRUE(longRun.has_value()) << error;

  // The calls made by PROC0 and the procedures; those of the clock reads follow the clock.
  std::map<std::string, uint64_t> perIteration;
  for (const auto& [edge, count] : longRun->calls) {
    const bool fromProc0 = edge.first.find(GetParam().proc0) != std::string::npos;
    if (!fromProc0 && probe::WorkloadProcedure(edge.first).empty()) continue;
    const auto found = shortRun->calls.find(edge);
    const uint64_t before = found == shortRun->calls.end() ? 0 : found->second;
    if (count == before) continue;
    const std::string procedure = probe::WorkloadProcedure(edge.second);
    if (procedure.empty() || edge.second.find(GetParam().widths) == std::string::npos) {
      ADD_FAILURE() << edge.first << " calls " << edge.second << " " << before << " times for "
                    << kShort << " runs, " << count << " times for " << kLong;
      continue;
    }
    EXPECT_EQ((count - before) % (kLong - kShort), 0u) << edge.first << " -> " << edge.second;
    if (fromProc0 && procedure == "PROC6") ADD_FAILURE() << "PROC6 is called by the loop body";
    perIteration[procedure] += (count - before) / (kLong - kShort);
  }
  EXPECT_EQ(perIteration, kCallsPerIteration);

  // The overhead interval is timed again when the program lost the processor in it, so the
  // empty loop runs once or more: each run of it at least 2 instructions an iteration.
  if (GetParam().emptyLoop) {
    uint64_t cost = 0, calls = 0;
    for (const auto& [name, self] : longRun->self) {
      if (name.find("RunEmptyLoop") != std::string::npos) cost += self;
    }
    for (const auto& [edge, count] : longRun->calls) {
      if (edge.second.find("RunEmptyLoop") != std::string::npos) calls += count;
    }
    EXPECT_GE(calls, 1u) << "the empty loop is not called";
    EXPECT_GE(cost, 2 * kLong * calls) << "the empty loop does not run";
  }
}

// What kv2.exe's later level changes in the workload's procedures and in the timed loop, by
// architecture, as measured and as the manual of kv1.exe says: on amd64 (x86-64-v2) and
// arm64 (armv8.2-a) not an instruction, so that the two rate alike; on i386 (x86-64-v2) the
// string and record copies move 16 bytes at a time in SSE registers; on armhf (NEON) the
// procedures stay, and the timed loop keeps a value in memory that kv1.exe keeps in a register.
struct LaterLevel {
  const char* architecture;
  bool sameProcedures;
  bool sameLoop;
  bool newInstructions;  // kv2.exe's differing code uses instructions kv1.exe has nowhere
};
constexpr LaterLevel kLaterLevels[] = {
    {"amd64", true, true, false},
    {"arm64", true, true, false},
    {"i386", false, false, true},
    {"armhf", true, false, false},
};

TEST(BinaryTest16, Kv2DiffersFromKv1OnlyWhereItsArchitecturesLaterLevelIsKnownTo) {
  const std::string architecture = pc::sys::ProgramArchitecture();
  const auto level =
      std::find_if(std::begin(kLaterLevels), std::end(kLaterLevels),
                   [&](const LaterLevel& l) { return architecture == l.architecture; });
  ASSERT_NE(level, std::end(kLaterLevels)) << architecture;
  const auto kv1 = probe::Disassemble(std::string(KV_BIN_DIR) + "/kv1.exe");
  const auto kv2 = probe::Disassemble(std::string(KV_BIN_DIR) + "/kv2.exe");
  ASSERT_FALSE(kv1.empty());
  ASSERT_FALSE(kv2.empty());
  // The instructions from `from` to `to`: their addresses and mnemonics.
  using Code = std::vector<std::pair<uint64_t, std::string>>;
  auto code = [](const probe::Function& f, uint64_t from = 0, uint64_t to = UINT64_MAX) {
    Code c;
    for (const probe::Instruction& in : f.code) {
      if (in.address >= from && in.address <= to) c.emplace_back(in.address, in.mnemonic);
    }
    return c;
  };
  std::set<std::string> kv1Mnemonics, kv2Changed;
  for (const auto& [name, f] : kv1) {
    for (const probe::Instruction& in : f.code) kv1Mnemonics.insert(in.mnemonic);
  }
  auto changed = [&](const Code& a, const Code& b) {
    for (const auto& [address, mnemonic] : b) {
      if (std::find(a.begin(), a.end(), std::make_pair(address, mnemonic)) == a.end()) {
        kv2Changed.insert(mnemonic);
      }
    }
  };
  for (const char* procedure : kProcedures) {
    SCOPED_TRACE(procedure);
    const std::string name = std::string("Dhrystone<kv::Widths16>::") + procedure + "(";
    const probe::Function* a = probe::FindFunction(kv1, name);
    const probe::Function* b = probe::FindFunction(kv2, name);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    if (level->sameProcedures) {
      EXPECT_EQ(code(*a), code(*b));
    }
    changed(code(*a), code(*b));
  }
  auto timedLoop = [&code](const std::map<std::string, probe::Function>& functions) {
    const probe::Function* proc0 = probe::FindFunction(functions, "PROC0<kv::Widths16");
    if (proc0 == nullptr) return Code{};
    const auto call = std::find_if(proc0->code.begin(), proc0->code.end(), [](const auto& in) {
      return in.flow == probe::Flow::kCall && probe::WorkloadProcedure(in.targetName) == "PROC5";
    });
    if (call == proc0->code.end()) return Code{};
    const auto loop = probe::LoopAround(*proc0, call->address);
    return loop ? code(*proc0, loop->first, loop->second) : Code{};
  };
  const Code loop1 = timedLoop(kv1), loop2 = timedLoop(kv2);
  ASSERT_FALSE(loop1.empty()) << "no timed loop in kv1.exe";
  ASSERT_FALSE(loop2.empty()) << "no timed loop in kv2.exe";
  if (level->sameLoop) {
    EXPECT_EQ(loop1, loop2);
  } else {
    EXPECT_NE(loop1, loop2) << "the later level no longer changes the timed loop";
  }
  changed(loop1, loop2);
  std::set<std::string> newInstructions;
  for (const std::string& m : kv2Changed) {
    if (!kv1Mnemonics.count(m)) newInstructions.insert(m);
  }
  EXPECT_EQ(!newInstructions.empty(), level->newInstructions)
      << "instructions of kv2.exe's loop and procedures that kv1.exe has nowhere: "
      << testing::PrintToString(newInstructions);
}

INSTANTIATE_TEST_SUITE_P(TestPrograms, BinaryTest, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace kv
