// The kernel's machine as its own files give it, whether this program runs under an emulator,
// and whether a file is a 32-bit program of this processor.
#include "pc/sys/processor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "pc/sys/files.h"

namespace pc::sys {

namespace {

// 4 MiB: cpuinfo repeats its block of fields for each processor, so its length grows with the
// machine.
constexpr size_t kLongestCpuinfo = 4 << 20;

std::string FirstLine(const std::string& text) {
  // Without a newline find gives npos, and substr then takes the whole text; a line of blanks
  // alone ends up empty.
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// Whether a line of cpuinfo starts with this field name.
bool HasField(const std::string& cpuinfo, std::string_view name) {
  size_t at = 0;
  while (at < cpuinfo.size()) {
    // Compared at the start of a line only, so a name inside another field's value doesn't count.
    // Near the end of the text compare sees a shorter rest, which is unequal.
    if (cpuinfo.compare(at, name.size(), name) == 0) {
      const size_t after = at + name.size();
      // The name must end here: a longer field name that merely begins with it is no match.
      if (after < cpuinfo.size() &&
          (cpuinfo[after] == '\t' || cpuinfo[after] == ' ' || cpuinfo[after] == ':'))
        return true;
    }
    const size_t end = cpuinfo.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> KernelMachine(const std::filesystem::path& root) {
  if (WholeFile arch = ReadWholeFile((root / "proc/sys/kernel/arch").string(), 64)) {
    const std::string machine = FirstLine(arch.text);
    // An empty first line counts as no answer and falls through to cpuinfo.
    if (!machine.empty()) return machine;
  }
  WholeFile cpuinfo = ReadWholeFile((root / "proc/cpuinfo").string(), kLongestCpuinfo);
  if (!cpuinfo) return std::nullopt;
  if (HasField(cpuinfo.text, "vendor_id")) return "x86_64";
  if (HasField(cpuinfo.text, "CPU implementer")) return "aarch64";
  return std::nullopt;
}

bool Is32BitProgramOfThisProcessor(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char h[20];
  const ssize_t got = read(fd, h, sizeof h);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof h) || std::memcmp(h,
                                                           "\x7f"
                                                           "ELF",
                                                           4) != 0)
    return false;
  constexpr unsigned char kClass32 = 1, kLittleEndian = 1;
  // e_machine is the two bytes at 18, low byte first: 0x28 0x00 gives 40. The bytes are put
  // together before h[5] is looked at, but count only if it says little-endian.
  const auto machine = static_cast<uint16_t>(h[18] | h[19] << 8);
  return h[4] == kClass32 && h[5] == kLittleEndian && machine == ElfMachineOf32BitPrograms();
}

std::optional<std::string> EmulatingKernel(const std::filesystem::path& root) {
  std::optional<std::string> machine = KernelMachine(root);
  // Nothing also comes back when the machine can't be told, so an empty result is no proof of a
  // native run.
  if (!machine || RunsNativelyOn(*machine)) return std::nullopt;
  return machine;
}

}  // namespace pc::sys
