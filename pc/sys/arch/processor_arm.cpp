// The processor flags tests on ARM (arm64 and armhf).
#include <cstdint>
#include <string_view>

#include "pc/sys/processor.h"

namespace pc::sys {

// ARM has no FLAGS register, no PUSH SP and no alignment-check bit: the tests answer as a
// processor with 32-bit flags whose alignment-check bit toggles, the i486 class, which runs
// the 16-bit and the 32-bit test. A kernel that runs no 32-bit program refuses kv34.exe, and
// the front ends say so. FLAGS bits 12-14 settable, bit 15 fixed at 0.
uint16_t HostProcessor::FlagsRoundTrip(uint16_t value) {
  return static_cast<uint16_t>(value & 0x7FFF);
}
bool HostProcessor::PushSpStoresDecremented() { return false; }
bool HostProcessor::AlignmentCheckToggles() { return true; }

#if defined(__aarch64__)
const char* ProgramArchitecture() { return "arm64"; }
bool RunsNativelyOn(std::string_view kernelMachine) { return kernelMachine == "aarch64"; }
#else
const char* ProgramArchitecture() { return "armhf"; }
// An arm64 kernel runs armhf programs itself where its processor has AArch32.
bool RunsNativelyOn(std::string_view kernelMachine) {
  return kernelMachine == "aarch64" || kernelMachine.substr(0, 3) == "arm";
}
#endif

uint16_t ElfMachineOf32BitPrograms() { return 40; }  // EM_ARM

}  // namespace pc::sys
