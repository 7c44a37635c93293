// The kernel's machine as its own files give it, and whether this program runs under an
// emulator.
#include "pc/sys/processor.h"

#include "pc/sys/files.h"

namespace pc::sys {

namespace {

constexpr size_t kLongestCpuinfo = 4 << 20;

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// Whether a line of cpuinfo starts with this field name.
bool HasField(const std::string& cpuinfo, std::string_view name) {
  size_t at = 0;
  while (at < cpuinfo.size()) {
    if (cpuinfo.compare(at, name.size(), name) == 0) {
      const size_t after = at + name.size();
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
    if (!machine.empty()) return machine;
  }
  WholeFile cpuinfo = ReadWholeFile((root / "proc/cpuinfo").string(), kLongestCpuinfo);
  if (!cpuinfo) return std::nullopt;
  if (HasField(cpuinfo.text, "vendor_id")) return "x86_64";
  if (HasField(cpuinfo.text, "CPU implementer")) return "aarch64";
  return std::nullopt;
}

std::optional<std::string> EmulatingKernel(const std::filesystem::path& root) {
  std::optional<std::string> machine = KernelMachine(root);
  if (!machine || RunsNativelyOn(*machine)) return std::nullopt;
  return machine;
}

}  // namespace pc::sys
