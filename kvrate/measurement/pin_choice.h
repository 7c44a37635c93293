// The processors that --pin auto binds the copies to: the idlest of those kvrate may use,
// judged by the time each spent busy between two readings of /proc/stat.
#pragma once

#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace kv::rate {

// The busy time of each processor in a /proc/stat text, in clock ticks: every field of its
// "cpuN" line but idle and iowait.
std::map<int, long long> BusyTicks(std::string_view procStat);

// copies processors of usable, the least busy between the two readings first; a processor
// missing from a reading counts as busiest, and of equally busy ones the higher number goes
// first, away from processor 0, which serves most of the interrupts. In increasing order.
// Fewer than copies when there are not so many usable.
std::vector<int> ChooseProcessors(const std::vector<int>& usable, int copies,
                                  std::string_view statBefore, std::string_view statAfter);

// Every usable processor, the idlest first, as ChooseProcessors ranks them.
std::vector<int> RankProcessors(const std::vector<int>& usable, std::string_view statBefore,
                                std::string_view statAfter);

// The processors of copies from the ranked ones, each taken for the run by take (which says
// whether no other run holds it, and takes it then): the first ones take gives, in rank
// order, so that runs beside each other never share a processor while another is free; when
// fewer are free than copies, the idlest of the others make up the count and are named in
// shared. In increasing order.
struct ProcessorChoice {
  std::vector<int> processors;
  std::vector<int> shared;  // those another run holds as well
};
ProcessorChoice ChooseFreeProcessors(const std::vector<int>& ranked, int copies,
                                     const std::function<bool(int)>& take);

}  // namespace kv::rate
