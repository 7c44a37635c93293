// Choosing the processors of --pin auto from two readings of /proc/stat.
#include "kvrate/measurement/pin_choice.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "kvrate/measurement/pass_conditions.h"

namespace kv::rate {

std::map<int, long long> BusyTicks(std::string_view text) {
  // Every field but idle and iowait, steal too: another guest's time on a processor is time
  // the pass would not have there. Guest time is already counted in user.
  std::map<int, long long> busy;
  for (const auto& [processor, t] : ReadProcessorTicks(text)) busy[processor] = t.Busy() + t.steal;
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
