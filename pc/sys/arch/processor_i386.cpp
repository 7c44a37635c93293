// The processor flags tests of an i386 processor, by its own instructions.
#include <cstdint>
#include <string_view>

#include "pc/sys/processor.h"

namespace pc::sys {

// Each probe runs in a single asm block that leaves the stack pointer where it found it. Where
// flags are changed, a copy pushed first is popped last, so the caller's flags survive.
uint16_t HostProcessor::FlagsRoundTrip(uint16_t value) {
  uint16_t result;
  __asm__ __volatile__(
      "pushfl\n\t"
      "pushw %w1\n\t"
      "popfw\n\t"
      "pushfw\n\t"
      "popw %w0\n\t"
      "popfl\n\t"
      : "=&r"(result)
      : "r"(value)
      : "cc", "memory");
  return result;
}

bool HostProcessor::PushSpStoresDecremented() {
  uint32_t pushed, after;
  // The pop undoes the push, so after holds ESP from before it: with 0x1000 there, a pushed 0x1000
  // gives false and 0x0FFC true.
  __asm__ __volatile__(
      "pushl %%esp\n\t"
      "popl %0\n\t"
      "movl %%esp, %1\n\t"
      : "=&r"(pushed), "=&r"(after)
      :
      : "memory");
  return pushed != after;
}

bool HostProcessor::AlignmentCheckToggles() {
  uint32_t changed;
  // The first pushfl is kept for the last popfl; the second is the working copy. From 0x246,
  // reading back 0x40246 leaves 0x40000 after the xor, reading 0x246 leaves 0.
  __asm__ __volatile__(
      "movl %%esp, %%edx\n\t"
      "andl $-4, %%esp\n\t"
      "pushfl\n\t"
      "pushfl\n\t"
      "popl %%eax\n\t"
      "movl %%eax, %%ecx\n\t"
      "xorl $0x40000, %%eax\n\t"
      "pushl %%eax\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %%eax\n\t"
      "popfl\n\t"
      "movl %%edx, %%esp\n\t"
      "xorl %%ecx, %%eax\n\t"
      "andl $0x40000, %%eax\n\t"
      : "=a"(changed)
      :
      : "ecx", "edx", "cc", "memory");
  return changed != 0;
}

const char* ProgramArchitecture() { return "i386"; }
// An x86-64 kernel runs i386 programs itself where it has 32-bit support.
bool RunsNativelyOn(std::string_view kernelMachine) {
  return kernelMachine == "x86_64" || kernelMachine == "i386" || kernelMachine == "i486" ||
         kernelMachine == "i586" || kernelMachine == "i686";
}

uint16_t ElfMachineOf32BitPrograms() { return 3; }  // EM_386

}  // namespace pc::sys
