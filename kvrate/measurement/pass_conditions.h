// The machine over a pass, as /proc/stat and /proc/loadavg tell it: each processor's time by
// kind between two readings, the steal time of the processors a pass ran on, the busy time of
// everything else, the load average at its start, and kvrate's own part of that load.
#pragma once

#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "kvrate/record/run_record.h"

namespace kv::rate {

// One processor's line of /proc/stat in clock ticks (USER_HZ): user, nice, system, idle,
// iowait, irq, softirq, steal (guest time is counted in user already, and so left out).
struct ProcessorTicks {
  long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  long long Total() const { return user + nice + system + idle + iowait + irq + softirq + steal; }
  // Time spent running something: neither idle, waiting for a disk, nor stolen.
  long long Busy() const { return user + nice + system + irq + softirq; }
};

// The "cpuN" lines of a /proc/stat text by processor; a line without its eight fields is left
// out (an older kernel without steal gives 0 for it).
std::map<int, ProcessorTicks> ReadProcessorTicks(std::string_view procStat);

// The first figure of /proc/loadavg: the load average over one minute; none for another text.
std::optional<double> OneMinuteLoad(std::string_view loadavg);

// The conditions of a pass from the readings before and after it, seconds apart, whose copies
// were bound to processors (empty: not bound) and used copySeconds of processor time in all.
// ticksPerSecond is USER_HZ. Steal is of the bound processors, or of all of them.
PassConditions ConditionsOver(const std::map<int, ProcessorTicks>& before,
                              const std::map<int, ProcessorTicks>& after, double seconds,
                              const std::vector<int>& processors, double copySeconds,
                              double ticksPerSecond);

// kvrate's own part of the one-minute load average, which the kernel keeps as an exponential
// average (over 60 s) of the tasks that run: kept the same way from the copies that run in
// each pass. It is an estimate: the kernel samples every 5 s, this is continuous.
class OwnLoad {
 public:
  // Time goes on to nowSeconds with running tasks of kvrate's own all that while.
  void Advance(double nowSeconds, int running);
  double Value() const { return value_; }

 private:
  std::optional<double> last_;
  double value_ = 0.0;
};

}  // namespace kv::rate
