// What the system's /proc tells of a process: the fields of /proc/PID/stat, read by the one
// parse that the product and its tests share, the processor it runs on and how often the
// kernel moved it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc::sys {

// The fields of /proc/PID/stat this system reads, numbered as proc(5) numbers them.
enum class StatField : int {
  kState = 3,         // R running, S sleeping, T stopped, Z ended and not yet reaped, ...
  kParent = 4,        // the parent's process id
  kGroup = 5,         // the process group
  kUserTicks = 14,    // processor time in user mode, in clock ticks
  kSystemTicks = 15,  // processor time in the kernel, in clock ticks
  kStartTicks = 22,   // when the process started, in clock ticks since the boot
  kProcessor = 39,    // the processor it runs on or last ran on
};

// One line of /proc/PID/stat, "pid (name) state ppid ...". The name may hold blanks and
// parentheses, so the fields are counted from the last ')', which ends field 2.
class ProcessStat {
 public:
  // The line of the process pid; none when it is gone (or /proc is not there).
  static std::optional<ProcessStat> Of(pid_t pid);
  // A line read elsewhere; none when it has no name's end and state after it.
  static std::optional<ProcessStat> Parse(std::string line);

  // The state letter.
  char State() const { return Field(StatField::kState).front(); }
  // A field's text, "" past the last field.
  std::string_view Field(StatField field) const;
  // A field as a whole number; none when it is missing or no number.
  std::optional<int64_t> Number(StatField field) const;

 private:
  explicit ProcessStat(std::string line) : line_(std::move(line)) {}
  std::string line_;
  // Where each field from the state on starts in line_, and its length.
  std::vector<std::pair<size_t, size_t>> fields_;
};

// The processor a process runs on or last ran on, and how often the kernel moved it to
// another one (/proc/PID/sched, where the kernel keeps it); none where they cannot be read.
std::optional<int> ProcessorOfProcess(pid_t pid);
std::optional<int64_t> MigrationsOfProcess(pid_t pid);

}  // namespace pc::sys
