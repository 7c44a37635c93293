// The system checks: the memory warnings by CPU class and the test programs' presence.
#include "frontend/flow/checks.h"

#include "frontend/flow/error_dialog.h"
#include "frontend/flow/runner.h"
#include "frontend/probes/probes.h"
#include "frontend/screen/run_error.h"

namespace kv {

namespace {

constexpr uint16_t kEmmVectorSegment = 0x019E;  // 0000:019E, segment of vector 67h
constexpr uint16_t kDriverNameOffset = 10;
constexpr uint8_t kEmmDriverName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
constexpr uint16_t kGetPageFrame = 0x4100;

void CheckPresence(Session& s, const char* program) {
  s.checkedFile = program;
  if (!s.machine.CanOpenForReading(s.checkedFile)) throw RunError(kFileNotFound);
}

}  // namespace

int16_t DetectEmm(Session& s) {
  const uint16_t segment = PeekWord(s.machine, 0, kEmmVectorSegment);
  const int16_t nameLength = sizeof kEmmDriverName;
  if (CompareBytes(s.machine, segment, kDriverNameOffset, kEmmDriverName, nameLength) != -1)
    return 0;
  s.emmBlock.ax = kGetPageFrame;
  CallEmm(s.machine, s.emmBlock);
  if (s.emmBlock.ax != 0) return 0;
  s.pageFrameSegment = s.emmBlock.bx;
  return -1;
}

void CheckSystem(Session& s) {
  s.cpuClass = CpuClass(s.machine);
  const int32_t extendedKb = ExtendedMemoryKb(s.machine);
  if (s.resumeTests != 1 && s.cpuClass > 2) {
    if (extendedKb == 0 || extendedKb == -1) throw RunError(kNoMemoryWarning);
    if (extendedKb < kExtendedMemoryLimitKb) throw RunError(kLowMemoryWarning);
  }
  if (s.emmWarned != 1 && s.cpuClass > 2) {
    if (DetectEmm(s) == -1) {
      s.emmWarned = 1;
      throw RunError(kEmmWarning);
    }
  }
  s.resumeTests = 0;
}

void CheckTestPrograms(Session& s, const ProgramChoice& choice) {
  CheckPresence(s, choice.program16);
  if (s.cpuClass > 2) CheckPresence(s, choice.program32);
}

}  // namespace kv
