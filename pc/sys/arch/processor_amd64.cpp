// The processor flags tests of an x86-64 processor, by its own instructions.
#include <cstdint>
#include <string_view>

#include "pc/sys/processor.h"

namespace pc::sys {

// The stack is moved below the red zone first: the compiler may keep values there.
uint16_t HostProcessor::FlagsRoundTrip(uint16_t value) {
  uint16_t result;
  __asm__ __volatile__(
      "lea -128(%%rsp), %%rsp\n\t"
      "pushfq\n\t"
      "pushw %w1\n\t"
      "popfw\n\t"
      "pushfw\n\t"
      "popw %w0\n\t"
      "popfq\n\t"
      "lea 128(%%rsp), %%rsp\n\t"
      : "=&r"(result)
      : "r"(value)
      : "cc", "memory");
  return result;
}

bool HostProcessor::PushSpStoresDecremented() {
  uint64_t pushed, after;
  __asm__ __volatile__(
      "lea -128(%%rsp), %%rsp\n\t"
      "pushq %%rsp\n\t"
      "popq %0\n\t"
      "movq %%rsp, %1\n\t"
      "lea 128(%%rsp), %%rsp\n\t"
      : "=&r"(pushed), "=&r"(after)
      :
      : "memory");
  return pushed != after;
}

// The stack is aligned before the alignment-check bit may be set, so that no access in
// between can fault.
bool HostProcessor::AlignmentCheckToggles() {
  uint64_t changed;
  __asm__ __volatile__(
      "movq %%rsp, %%rdx\n\t"
      "lea -128(%%rsp), %%rsp\n\t"
      "andq $-8, %%rsp\n\t"
      "pushfq\n\t"
      "pushfq\n\t"
      "popq %%rax\n\t"
      "movq %%rax, %%rcx\n\t"
      "xorq $0x40000, %%rax\n\t"
      "pushq %%rax\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "popq %%rax\n\t"
      "popfq\n\t"
      "movq %%rdx, %%rsp\n\t"
      "xorq %%rcx, %%rax\n\t"
      "andq $0x40000, %%rax\n\t"
      : "=a"(changed)
      :
      : "rcx", "rdx", "cc", "memory");
  return changed != 0;
}

const char* ProgramArchitecture() { return "amd64"; }
bool RunsNativelyOn(std::string_view kernelMachine) { return kernelMachine == "x86_64"; }

uint16_t ElfMachineOf32BitPrograms() { return 3; }  // EM_386

}  // namespace pc::sys
