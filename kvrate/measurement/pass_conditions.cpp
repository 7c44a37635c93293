// Reading /proc/stat and /proc/loadavg over a pass.
#include "kvrate/measurement/pass_conditions.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kv::rate {

// Walks the text line by line and keeps only lines where a digit follows "cpu", so the summing
// "cpu " line, which would count every processor twice, is passed over. Fields beyond the eighth
// are ignored.
std::map<int, ProcessorTicks> ReadProcessorTicks(std::string_view text) {
  std::map<int, ProcessorTicks> ticks;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') continue;
    line.remove_prefix(3);
    int processor = 0;
    auto [at, ec] = std::from_chars(line.data(), line.data() + line.size(), processor);
    if (ec != std::errc()) continue;
    long long fields[8] = {};
    bool whole = true;
    for (long long& field : fields) {
      while (at < line.data() + line.size() && *at == ' ') ++at;
      auto [next, error] = std::from_chars(at, line.data() + line.size(), field);
      if (error != std::errc()) {
        // A field that cannot be read keeps its 0, and at least the first four must be there:
        // "cpu3 10 0 5 80" is kept with iowait to steal 0, "cpu3 10 0 5" is dropped.
        whole = &field - fields >= 4;  // older kernels end after idle or iowait
        break;
      }
      at = next;
    }
    if (!whole) continue;
    ticks[processor] = {fields[0], fields[1], fields[2], fields[3],
                        fields[4], fields[5], fields[6], fields[7]};
  }
  return ticks;
}

std::optional<double> OneMinuteLoad(std::string_view loadavg) {
  while (!loadavg.empty() && loadavg.front() == ' ') loadavg.remove_prefix(1);
  double load = 0.0;
  const auto [end, ec] = std::from_chars(loadavg.data(), loadavg.data() + loadavg.size(), load);
  // from_chars also accepts "inf" and "nan", which are no load.
  if (ec != std::errc() || !std::isfinite(load) || load < 0.0) return std::nullopt;
  if (end != loadavg.data() + loadavg.size() && *end != ' ') return std::nullopt;
  return load;
}

PassConditions ConditionsOver(const std::map<int, ProcessorTicks>& before,
                              const std::map<int, ProcessorTicks>& after, double seconds,
                              const std::vector<int>& processors, double copySeconds,
                              double ticksPerSecond) {
  PassConditions c;
  c.seconds = seconds;
  long long stealTicks = 0, allTicks = 0, busyTicks = 0;
  // One processor without an earlier reading makes the busy sum too small, so othersBusy is then
  // not worked out; the steal share still is, from the processors that have both readings.
  bool complete = !after.empty();
  for (const auto& [processor, now] : after) {
    const auto then = before.find(processor);
    if (then == before.end()) {
      complete = false;
      continue;
    }
    // Busy time is summed over all processors, before the filter below, because other work may run
    // anywhere; steal counts on the watched ones alone.
    busyTicks += now.Busy() - then->second.Busy();
    const bool watched = processors.empty() || std::find(processors.begin(), processors.end(),
                                                         processor) != processors.end();
    if (!watched) continue;
    stealTicks += now.steal - then->second.steal;
    allTicks += now.Total() - then->second.Total();
  }
  if (allTicks > 0) {
    c.stealPercent = 100.0 * static_cast<double>(stealTicks) / static_cast<double>(allTicks);
    c.stealProcessors = processors;
  }
  // With 300 busy ticks at 100 a second, 2 s used by the copies and a pass of 2 s, others kept (3
  // - 2) / 2 = 0.5 processors busy. Ticks are coarse, so the difference can fall below zero and is
  // held at 0.
  if (complete && seconds > 0.0 && ticksPerSecond > 0.0)
    c.othersBusy =
        std::max(0.0, (static_cast<double>(busyTicks) / ticksPerSecond - copySeconds) / seconds);
  return c;
}

void OwnLoad::Advance(double nowSeconds, int running) {
  // The first call only sets the clock. From 0, 4 tasks over 60 s keep e^-1 = 0.368 of the old
  // value and give 4 * 0.632 = 2.53.
  if (last_ && nowSeconds > *last_) {
    const double kept = std::exp(-(nowSeconds - *last_) / 60.0);
    value_ = value_ * kept + running * (1.0 - kept);
  }
  last_ = nowSeconds;
}

}  // namespace kv::rate
