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

// P: the polls of the clock in one whole tick, counted from a tick edge.
template <class Clock>
[[gnu::always_inline]] inline int32_t PollsPerTick() {
  WaitForTickEdge<Clock>();
  const int32_t reading = Clock::Read();
  return static_cast<int32_t>(CountToNextEdge<Clock>(reading));
}

// One interval timed from a tick edge: reading a, the work, reading b, and the polls s still
// left in the tick in which b was taken. Nothing else runs between the two readings.
struct Interval {
  int32_t a;
  int32_t b;
  uint32_t s;
};

template <class Clock, class Work>
[[gnu::always_inline]] inline Interval TimeFromTickEdge(Work work) {
  WaitForTickEdge<Clock>();
  const int32_t a = Clock::Read();
  work();
  const int32_t b = Clock::Read();
  return {a, b, CountToNextEdge<Clock>(b)};
}

}  // namespace kv
