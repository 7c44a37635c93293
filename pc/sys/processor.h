// The processor this program runs on, its flags read by its own instructions: what the
// probes ask of the host's processor, with a display (kvlite) or without one (kvrate); the
// architecture this program is built for, and whether the kernel runs it or an emulator
// does. What differs by architecture is in pc/sys/arch/, one file for each.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pc/processor_flags.h"

namespace pc::sys {

class HostProcessor : public ProcessorFlags {
 public:
  uint16_t FlagsRoundTrip(uint16_t value) override;
  bool PushSpStoresDecremented() override;
  bool AlignmentCheckToggles() override;
};

// The architecture this program is built for, as Debian names it: "amd64", "i386", "arm64"
// or "armhf".
const char* ProgramArchitecture();

// Whether a kernel whose machine is kernelMachine (as uname -m names it on that kernel:
// "x86_64", "aarch64", ...) runs this program's instructions itself.
bool RunsNativelyOn(std::string_view kernelMachine);

// The machine of the kernel under root ("/" on the machine, a fixture tree in the tests):
// /proc/sys/kernel/arch where the kernel has it, else what /proc/cpuinfo shows ("x86_64" for
// an x86 processor's fields, "aarch64" for an ARM one's; of a 32-bit kernel the same family
// name, which serves to tell an emulator). Nothing where neither tells. An emulator such as
// qemu-user answers uname with the machine it emulates, but passes these files through.
std::optional<std::string> KernelMachine(const std::filesystem::path& root = "/");

// Whether the file is an ELF program of this processor's 32-bit instruction set (i386 on x86,
// AArch32 on ARM), by its header.
bool Is32BitProgramOfThisProcessor(const std::string& path);
// The ELF machine number of that instruction set.
uint16_t ElfMachineOf32BitPrograms();

// The kernel's machine when this program runs under an emulator of its instruction set
// (qemu-user through binfmt_misc, say), else nothing.
std::optional<std::string> EmulatingKernel(const std::filesystem::path& root = "/");

}  // namespace pc::sys
