// The processor flags tests of the host: the real instructions on x86 and x86-64; elsewhere
// the answers of a processor with 32-bit flags and a toggling alignment-check bit.
#include "pc/sys/processor.h"

namespace pc::sys {
namespace {

#if defined(__x86_64__)

// The stack is moved below the red zone first: the compiler may keep values there.
uint16_t FlagsRoundTrip(uint16_t value) {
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

bool PushSpStoresDecremented() {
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
bool AlignmentCheckToggles() {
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

#elif defined(__i386__)

uint16_t FlagsRoundTrip(uint16_t value) {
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

bool PushSpStoresDecremented() {
  uint32_t pushed, after;
  __asm__ __volatile__(
      "pushl %%esp\n\t"
      "popl %0\n\t"
      "movl %%esp, %1\n\t"
      : "=&r"(pushed), "=&r"(after)
      :
      : "memory");
  return pushed != after;
}

bool AlignmentCheckToggles() {
  uint32_t changed;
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

#else

// FLAGS bits 12-14 settable, bit 15 fixed at 0.
uint16_t FlagsRoundTrip(uint16_t value) { return static_cast<uint16_t>(value & 0x7FFF); }
bool PushSpStoresDecremented() { return false; }
bool AlignmentCheckToggles() { return true; }

#endif

}  // namespace

uint16_t HostProcessor::FlagsRoundTrip(uint16_t value) { return ::pc::sys::FlagsRoundTrip(value); }
bool HostProcessor::PushSpStoresDecremented() { return ::pc::sys::PushSpStoresDecremented(); }
bool HostProcessor::AlignmentCheckToggles() { return ::pc::sys::AlignmentCheckToggles(); }

}  // namespace pc::sys
