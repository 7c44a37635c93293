// Choosing the processors of --pin auto from two readings of /proc/stat.
#include "kvrate/measurement/pin_choice.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace kv::rate {

std::map<int, long long> BusyTicks(std::string_view text) {
  std::map<int, long long> busy;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') continue;
    line.remove_prefix(3);
    int processor = 0;
    auto [at, ec] = std::from_chars(line.data(), line.data() + line.size(), processor);
    if (ec != std::errc()) continue;
    long long total = 0;
    bool whole = true;
    // user nice system idle iowait irq softirq steal: idle (3) and iowait (4) are idle time;
    // guest time is already counted in user.
    for (int field = 0; field < 8; ++field) {
      while (at < line.data() + line.size() && *at == ' ') ++at;
      long long value = 0;
      auto [next, error] = std::from_chars(at, line.data() + line.size(), value);
      if (error != std::errc()) {
        whole = field >= 4;  // older kernels end after idle
        break;
      }
      at = next;
      if (field != 3 && field != 4) total += value;
    }
    if (whole) busy[processor] = total;
  }
  return busy;
}

std::vector<int> ChooseProcessors(const std::vector<int>& usable, int copies,
                                  std::string_view statBefore, std::string_view statAfter) {
  const std::map<int, long long> before = BusyTicks(statBefore), after = BusyTicks(statAfter);
  const auto busy = [&](int processor) {
    const auto b = before.find(processor), a = after.find(processor);
    if (b == before.end() || a == after.end()) return std::numeric_limits<long long>::max();
    return a->second - b->second;
  };
  std::vector<int> order = usable;
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    const long long bx = busy(x), by = busy(y);
    return bx != by ? bx < by : x > y;
  });
  if (static_cast<size_t>(copies) < order.size()) order.resize(static_cast<size_t>(copies));
  std::sort(order.begin(), order.end());
  return order;
}

}  // namespace kv::rate
