// What /proc tells of a process: the stat line's fields, the processor, the migrations.
#include "pc/sys/process_files.h"

#include <charconv>
#include <climits>

#include "pc/sys/files.h"

namespace pc::sys {
namespace {

// The text of /proc/PID/NAME, "" when it cannot be read. The kernel's own: an emulator such as
// qemu-user makes up the stat of the program it runs (its start time among them, which then
// disagrees with what every other process reads), and knows it by "/proc/self/" and
// "/proc/PID/" only, not by the same path through "/proc/./".
std::string ProcessFile(pid_t pid, const char* name) {
  return ReadWholeFile("/proc/./" + std::to_string(pid) + "/" + name, 64 * 1024).text;
}

std::optional<int64_t> WholeNumberOf(std::string_view text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr == text.data()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ProcessStat> ProcessStat::Of(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  return Parse(ProcessFile(pid, "stat"));
}

std::optional<ProcessStat> ProcessStat::Parse(std::string line) {
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessStat stat(std::move(line));
  const std::string& text = stat.line_;
  for (size_t at = close + 1; at < text.size();) {
    if (text[at] == ' ' || text[at] == '\n') {
      ++at;
      continue;
    }
    const size_t end = std::min(text.find_first_of(" \n", at), text.size());
    stat.fields_.emplace_back(at, end - at);
    at = end;
  }
  if (stat.fields_.empty()) return std::nullopt;
  return stat;
}

std::string_view ProcessStat::Field(StatField field) const {
  const size_t index = static_cast<size_t>(field) - static_cast<size_t>(StatField::kState);
  if (index >= fields_.size()) return {};
  return std::string_view(line_).substr(fields_[index].first, fields_[index].second);
}

std::optional<int64_t> ProcessStat::Number(StatField field) const {
  return WholeNumberOf(Field(field));
}

std::optional<int> ProcessorOfProcess(pid_t pid) {
  const std::optional<ProcessStat> stat = ProcessStat::Of(pid);
  if (!stat) return std::nullopt;
  const std::optional<int64_t> cpu = stat->Number(StatField::kProcessor);
  if (!cpu || *cpu < 0 || *cpu > INT_MAX) return std::nullopt;
  return static_cast<int>(*cpu);
}

std::optional<int64_t> MigrationsOfProcess(pid_t pid) {
  const std::string sched = ProcessFile(pid, "sched");
  constexpr std::string_view kName = "se.nr_migrations";
  for (size_t at = 0; at < sched.size();) {
    const size_t end = std::min(sched.find('\n', at), sched.size());
    std::string_view line = std::string_view(sched).substr(at, end - at);
    at = end + 1;
    if (line.substr(0, kName.size()) != kName) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    line.remove_prefix(colon + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return WholeNumberOf(line);
  }
  return std::nullopt;
}

}  // namespace pc::sys
