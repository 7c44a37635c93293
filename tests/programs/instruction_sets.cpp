// Each instruction set's calls, jumps, returns and comparisons in objdump's spelling.
#include "tests/programs/instruction_sets.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace kv::probe {

namespace {

// The mnemonic without a Thumb width suffix (".n", ".w").
std::string WithoutWidth(const std::string& mnemonic) {
  // The suffix is cut only when something stands before it: "bne.n" gives "bne" and "b.w" gives
  // "b", while "vmov.f32" comes back unchanged because its last letter is neither n nor w.
  if (mnemonic.size() > 2 && mnemonic[mnemonic.size() - 2] == '.' &&
      (mnemonic.back() == 'n' || mnemonic.back() == 'w'))
    return mnemonic.substr(0, mnemonic.size() - 2);
  return mnemonic;
}

// Two conditions have two names each, cs or hs and cc or lo, and both spellings are held so that a
// suffix matches whichever one is printed.
const std::set<std::string> kArmConditions = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl",
                                              "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"};

// Prefix matches take in the AT&T size suffixes, as in "callq" and "retq". The unconditional jumps
// have to be tested before the last rule, which takes every other mnemonic that starts with j,
// from "je" to "jrcxz", as conditional.
Flow X86Flow(const std::string& m) {
  if (m.rfind("call", 0) == 0) return Flow::kCall;
  if (m.rfind("ret", 0) == 0) return Flow::kReturn;
  if (m == "jmp" || m == "jmpq" || m == "jmpl") return Flow::kJump;
  if (!m.empty() && m[0] == 'j') return Flow::kConditionalJump;
  return Flow::kOther;
}

// Here the condition follows a dot, as in "b.ne", so a plain prefix test is enough and "bl" or
// "br" cannot be mistaken for a conditional branch.
Flow Arm64Flow(const std::string& m) {
  if (m == "bl" || m == "blr") return Flow::kCall;
  if (m == "ret") return Flow::kReturn;
  if (m == "b" || m == "br") return Flow::kJump;
  if (m.rfind("b.", 0) == 0 || m == "cbz" || m == "cbnz" || m == "tbz" || m == "tbnz")
    return Flow::kConditionalJump;
  return Flow::kOther;
}

// Thumb-2 and ARM: returns go through bx lr, a pop or load of pc; an instruction with a
// condition suffix (in an IT block) may or may not be taken.
Flow Arm32Flow(const std::string& mnemonic, const std::string& operands) {
  const std::string m = WithoutWidth(mnemonic);
  // True for `base` followed by exactly one two-letter condition: for base "b", "bne" leaves "ne"
  // and matches, while "bic" leaves "ic" and does not.
  auto conditional = [&](const std::string& base) {
    return m.size() == base.size() + 2 && m.rfind(base, 0) == 0 &&
           kArmConditions.count(m.substr(base.size()));
  };
  // The program counter as destination: last in a register list ("{r4, pc}"), first operand ("pc,
  // [sp], #4") or the only one. A load that merely addresses through pc, such as "r3, [pc, #12]",
  // matches none of the three.
  const bool toPc = operands.find("pc}") != std::string::npos || operands.rfind("pc,", 0) == 0 ||
                    operands == "pc";
  // Calls are settled before the conditional test on "b". The order also lets "bx lr" count as a
  // return before the general "bx" below counts as a jump.
  if (m == "bl" || m == "blx") return Flow::kCall;
  if ((m == "bx" || conditional("bx")) && operands == "lr") return Flow::kReturn;
  for (const char* base : {"pop", "ldm", "ldmia", "ldmfd", "ldr", "mov"}) {
    if ((m == base || conditional(base)) && toPc) return Flow::kReturn;
  }
  if (m == "tbb" || m == "tbh") return Flow::kCaseJump;
  if (m == "b" || m == "bx") return Flow::kJump;
  // "bls" and "blt" arrive here as b with the conditions ls and lt, since only the exact spellings
  // "bl" and "blx" were taken as calls.
  if (conditional("b") || m == "cbz" || m == "cbnz") return Flow::kConditionalJump;
  return Flow::kOther;
}

}  // namespace

InstructionSet InstructionSetOf(const std::string& executable) {
  std::ifstream in(executable, std::ios::binary);
  // Twenty bytes reach just past e_machine, which lies at offsets 18 and 19 in both the 32-bit and
  // the 64-bit header. A file that is shorter or cannot be opened fails the read and is reported
  // as unknown.
  std::array<unsigned char, 20> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) {
    return InstructionSet::kUnknown;
  }
  if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
    return InstructionSet::kUnknown;
  }
  // e_machine, little-endian on every architecture built here.
  switch (header[18] | header[19] << 8) {
    case 62:
      return InstructionSet::kX86_64;
    case 3:
      return InstructionSet::kI386;
    case 183:
      return InstructionSet::kArm64;
    case 40:
      return InstructionSet::kArm32;
    default:
      return InstructionSet::kUnknown;
  }
}

// The switches over InstructionSet here have no default, so a compiler that warns about unhandled
// enumerators points at each one when a set is added.
const char* NameOf(InstructionSet set) {
  switch (set) {
    case InstructionSet::kX86_64:
      return "x86-64";
    case InstructionSet::kI386:
      return "i386";
    case InstructionSet::kArm64:
      return "arm64";
    case InstructionSet::kArm32:
      return "arm";
    case InstructionSet::kUnknown:
      break;
  }
  return "unknown";
}

// Disassemble goes down this list until one program succeeds, so an entry that is not installed
// costs nothing. The x86-64 objdump stands in for i386 because it reads both formats.
std::vector<std::string> ObjdumpsFor(InstructionSet set) {
  switch (set) {
    case InstructionSet::kX86_64:
      return {"x86_64-linux-gnu-objdump", "objdump"};
    case InstructionSet::kI386:
      return {"i686-linux-gnu-objdump", "x86_64-linux-gnu-objdump", "objdump"};
    case InstructionSet::kArm64:
      return {"aarch64-linux-gnu-objdump", "objdump"};
    case InstructionSet::kArm32:
      return {"arm-linux-gnueabihf-objdump", "aarch64-linux-gnu-objdump", "objdump"};
    case InstructionSet::kUnknown:
      break;
  }
  return {"objdump"};
}

std::vector<std::string> EmulatorsFor(InstructionSet set) {
  switch (set) {
    case InstructionSet::kX86_64:
      return {"qemu-x86_64-static", "qemu-x86_64"};
    case InstructionSet::kI386:
      return {"qemu-i386-static", "qemu-i386"};
    case InstructionSet::kArm64:
      return {"qemu-aarch64-static", "qemu-aarch64"};
    case InstructionSet::kArm32:
      return {"qemu-arm-static", "qemu-arm"};
    case InstructionSet::kUnknown:
      break;
  }
  // With no emulator to offer, RunTraced finds none on the PATH and returns its error before
  // running anything.
  return {};
}

std::optional<uint64_t> LowestCodeAddress(const std::string& executable) {
  std::ifstream in(executable, std::ios::binary);
  std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // Little-endian read of `bytes` bytes, giving nothing when they would run past the end of the
  // file: the bytes 40 10 00 00 give 0x1040.
  auto read = [&](size_t at, size_t bytes) -> std::optional<uint64_t> {
    if (at + bytes > file.size()) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(file[at + i]) << (8 * i);
    return value;
  };
  // 52 bytes is the size of the 32-bit ELF header. The 64-bit one is longer, and its later fields
  // depend on the bounds check in `read`.
  if (file.size() < 52 || file[0] != 0x7f || file[1] != 'E') return std::nullopt;
  const bool wide = file[4] == 2;  // ELFCLASS64
  const auto phoff = read(wide ? 32 : 28, wide ? 8 : 4);
  const auto phentsize = read(wide ? 54 : 42, 2);
  const auto phnum = read(wide ? 56 : 44, 2);
  if (!phoff || !phentsize || !phnum) return std::nullopt;
  std::optional<uint64_t> lowest;
  for (uint64_t i = 0; i < *phnum; ++i) {
    // The stride is the entry size that the header states, not a fixed structure size.
    const size_t at = *phoff + i * *phentsize;
    const auto type = read(at, 4);
    // The two classes order the program header differently: the flags come right after the type in
    // 64-bit files but near the end of the entry in 32-bit ones.
    const auto flags = read(at + (wide ? 4 : 24), 4);
    const auto vaddr = read(at + (wide ? 16 : 8), wide ? 8 : 4);
    if (!type || !flags || !vaddr) return std::nullopt;
    constexpr uint64_t kLoad = 1, kExecute = 1;
    // Segments are not assumed to be sorted. With a read-only one at 0x0, an executable one at
    // 0x1000 and a writable one at 0x3000, the result is 0x1000; with no executable segment it
    // stays empty.
    if (*type == kLoad && (*flags & kExecute) && (!lowest || *vaddr < *lowest)) lowest = *vaddr;
  }
  return lowest;
}

Flow FlowOf(InstructionSet set, const std::string& mnemonic, const std::string& operands) {
  switch (set) {
    case InstructionSet::kX86_64:
    case InstructionSet::kI386:
      return X86Flow(mnemonic);
    case InstructionSet::kArm64:
      return Arm64Flow(mnemonic);
    case InstructionSet::kArm32:
      return Arm32Flow(mnemonic, operands);
    case InstructionSet::kUnknown:
      break;
  }
  return Flow::kOther;
}

bool ComparesWithImmediate(InstructionSet set, const std::string& mnemonic,
                           const std::string& operands, int value) {
  // Only the bare mnemonic counts. On x86 objdump adds a size suffix when the other operand is in
  // memory, so "cmpl $0x41,(%rax)" is not a match.
  if (WithoutWidth(mnemonic) != "cmp") return false;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", value);
  if (set == InstructionSet::kX86_64 || set == InstructionSet::kI386) {
    // The comma closes the number: without it, a search for 0x4 would also accept "$0x41,%al".
    return operands.rfind(std::string("$") + hex + ",", 0) == 0;
  }
  // The immediate is the last operand: "#0x41" on arm64, "#65" on arm.
  const size_t hash = operands.rfind('#');
  if (hash == std::string::npos) return false;
  const std::string immediate = operands.substr(hash + 1);
  // Both spellings are accepted on either ARM set, and the whole rest of the operand must be
  // equal, so 6 does not match "#65".
  return immediate == hex || immediate == std::to_string(value);
}

}  // namespace kv::probe
