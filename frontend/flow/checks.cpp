// The system checks: the memory warnings by CPU class, and the test programs' presence and
// that each is a whole program of the kind its test runs.
#include "frontend/flow/checks.h"

#include <optional>

#include "frontend/screen/run_error.h"
#include "passes/passes.h"

namespace kv {

namespace {

constexpr uint16_t kEmmVectorSegment = 0x019E;  // 0000:019E, segment of vector 67h
// A DOS device driver header holds the driver's name at offset 10 of its segment, so the vector's
// segment alone is enough to find it.
constexpr uint16_t kDriverNameOffset = 10;
constexpr uint8_t kEmmDriverName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
constexpr uint16_t kGetPageFrame = 0x4100;

// The name goes into the session before the test because the file-not-found dialog reads it from
// there.
void CheckPresence(Session& s, const char* program) {
  s.checkedFile = program;
  if (!s.console.CanOpenProgram(s.checkedFile)) throw RunError(pc::kFileNotFound);
}

// A copy of another test's program, or a damaged one, would be rated as this test's or fail
// in a pass for a reason that names the system (a damaged 32-bit program is refused as a
// kernel without 32-bit support refuses every one): it is named before any pass.
void CheckProgramFile(Session& s, const char* program, pc::ProgramKind kind) {
  s.checkedFile = program;
  const std::optional<pc::ProgramFault> fault = s.console.ProgramFaultOf(program, kind);
  if (!fault) return;
  s.programFault = *fault;
  throw RunError(fault->what == pc::ProgramFault::What::kDamaged ? pc::kDamagedProgram
                                                                 : pc::kWrongProgram);
}

}  // namespace

int16_t DetectEmm(Session& s) {
  const uint16_t segment = s.probes.PeekWord(0, kEmmVectorSegment);
  const int16_t nameLength = sizeof kEmmDriverName;
  // CompareBytes reports a match as -1, and this check comes first so that CallEmm runs only when
  // the driver name is there.
  if (s.probes.CompareBytes(segment, kDriverNameOffset, kEmmDriverName, nameLength) != -1) return 0;
  s.emmBlock.ax = kGetPageFrame;
  s.probes.CallEmm(s.emmBlock);
  if (s.emmBlock.ax != 0) return 0;
  s.pageFrameSegment = s.emmBlock.bx;
  return -1;
}

void CheckSystem(Session& s, TestsStart start) {
  s.cpuClass = s.probes.CpuClass();
  const int32_t extendedKb = s.probes.ExtendedMemoryKb();
  if (start != TestsStart::kResumed && passes::Is80386OrLater(s.cpuClass)) {
    if (extendedKb == 0 || extendedKb == -1) throw RunError(pc::kNoMemoryWarning);
    if (extendedKb < kExtendedMemoryLimitKb) throw RunError(pc::kLowMemoryWarning);
  }
  if (!s.emmWarned && passes::Is80386OrLater(s.cpuClass)) {
    if (DetectEmm(s) == -1) {
      s.emmWarned = true;
      throw RunError(pc::kEmmWarning);
    }
  }
}

void CheckTestPrograms(Session& s, const passes::ProgramChoice& choice) {
  const bool has32 = passes::Is80386OrLater(s.cpuClass);
  CheckPresence(s, choice.program16);
  if (has32) CheckPresence(s, choice.program32);
  CheckProgramFile(s, choice.program16, pc::ProgramKind::kOwn);
  if (has32) CheckProgramFile(s, choice.program32, pc::ProgramKind::kThirtyTwoBit);
}

}  // namespace kv
