// The tick operations of the timed run, over any clock read that steps only at a timer tick.
#pragma once

#include <cstdint>

namespace kv {

// Takes a reading, then further readings until one differs from it.
template <class Clock>
[[gnu::noinline]] void WaitForTickEdge() {
  const int32_t first = Clock::Read();
  while (Clock::Read() == first) {
  }
}

// Takes readings until one differs from `reading` and gives the number of those that did not;
// the differing reading is not counted.
template <class Clock>
[[gnu::noinline]] uint32_t CountToNextEdge(int32_t reading) {
  uint32_t polls = 0;
  while (Clock::Read() == reading) ++polls;
  return polls;
}

}  // namespace kv
