// The instruction sets the test programs are built for, as objdump writes them: which
// objdump reads a file, and what an instruction does to the flow of control.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::probe {

enum class InstructionSet { kUnknown, kX86_64, kI386, kArm64, kArm32 };

// The instruction set of an ELF executable, from its header.
InstructionSet InstructionSetOf(const std::string& executable);
const char* NameOf(InstructionSet set);

// The objdump programs that read this instruction set, the first to try first: the cross
// binutils' by its target's name, then the machine's own.
std::vector<std::string> ObjdumpsFor(InstructionSet set);

// The qemu-user emulators of this instruction set, the first to try first.
std::vector<std::string> EmulatorsFor(InstructionSet set);

// The lowest address of the executable's code as the file places it (its first executable
// segment): what the loader adds its bias to.
std::optional<uint64_t> LowestCodeAddress(const std::string& executable);

enum class Flow {
  kOther,            // goes on to the next instruction
  kCall,             // a call (with a target when direct)
  kJump,             // an unconditional jump
  kConditionalJump,  // a jump taken or not
  kReturn,           // a return to the caller
  kCaseJump,         // a jump through the table of cases that follows it (tbb, tbh)
};

// What an instruction does to the flow: mnemonic and operands as objdump writes them.
Flow FlowOf(InstructionSet set, const std::string& mnemonic, const std::string& operands);

// Whether an instruction compares a register with the immediate value (cmp $0x41,%al on x86;
// cmp w1, #0x41 on arm64; cmp r3, #65 on arm).
bool ComparesWithImmediate(InstructionSet set, const std::string& mnemonic,
                           const std::string& operands, int value);

}  // namespace kv::probe
