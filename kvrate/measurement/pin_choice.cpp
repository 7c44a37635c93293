// Choosing the processors of --pin auto from two readings of /proc/stat.
#include "kvrate/measurement/pin_choice.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "kvrate/measurement/pass_conditions.h"

namespace kv::rate {

// Picks processors for the copies by how little each worked between two /proc/stat texts. Both
// texts become busy ticks per processor, and the differences give a ranking, idlest first.
// ChooseProcessors cuts that ranking to the number of copies, while ChooseFreeProcessors walks a
// ranking made beforehand and claims processors through its callback. Both return their processors
// in increasing order, so the rank is lost in the result.
std::map<int, long long> BusyTicks(std::string_view text) {
  // Every field but idle and iowait, steal too: another guest's time on a processor is time
  // the pass would not have there. Guest time is already counted in user.
  std::map<int, long long> busy;
  for (const auto& [processor, t] : ReadProcessorTicks(text)) busy[processor] = t.Busy() + t.steal;
  return busy;
}

std::vector<int> ChooseProcessors(const std::vector<int>& usable, int copies,
                                  std::string_view statBefore, std::string_view statAfter) {
  std::vector<int> order = RankProcessors(usable, statBefore, statAfter);
  if (static_cast<size_t>(copies) < order.size()) order.resize(static_cast<size_t>(copies));
  // Sorted only after the cut: sorting first would keep the lowest numbers instead of the idlest.
  std::sort(order.begin(), order.end());
  return order;
}

std::vector<int> RankProcessors(const std::vector<int>& usable, std::string_view statBefore,
                                std::string_view statAfter) {
  const std::map<int, long long> before = BusyTicks(statBefore), after = BusyTicks(statAfter);
  const auto busy = [&](int processor) {
    const auto b = before.find(processor), a = after.find(processor);
    if (b == before.end() || a == after.end()) return std::numeric_limits<long long>::max();
    // The ticks are running totals, so only their difference tells the load between the readings.
    return a->second - b->second;
  };
  std::vector<int> order = usable;
  // With processors 0 to 3 busy for 50, 10, 10 and 90 ticks, the order is 2, 1, 0, 3.
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    const long long bx = busy(x), by = busy(y);
    return bx != by ? bx < by : x > y;
  });
  return order;
}

namespace {

ProcessorChoice ProcessorChoiceOf(std::vector<int> processors, std::vector<int> shared) {
  std::sort(processors.begin(), processors.end());
  std::sort(shared.begin(), shared.end());
  return {processors, shared};
}

}  // namespace

ProcessorChoice ChooseFreeProcessors(const std::vector<int>& ranked, int copies,
                                     const std::function<bool(int)>& take) {
  // A negative count becomes 0 here; cast directly, it would turn into a huge one and claim every
  // free processor.
  const size_t wanted = static_cast<size_t>(std::max(copies, 0));
  std::vector<int> chosen, held;
  for (int processor : ranked) {
    // Checked before take is called, so no processor is claimed beyond those needed.
    if (chosen.size() == wanted) break;
    (take(processor) ? chosen : held).push_back(processor);
  }
  std::vector<int> shared;
  // Refused processors fill the gap in rank order. With ranked 3, 1, 2, two copies and only 1
  // free, processors is 1, 3 and shared is 3.
  for (size_t i = 0; chosen.size() < wanted && i < held.size(); ++i) {
    chosen.push_back(held[i]);
    shared.push_back(held[i]);
  }
  return ProcessorChoiceOf(chosen, shared);
}

}  // namespace kv::rate
