// The tick operations of the timed run, over any clock read that steps only at a timer tick.
#pragma once

#include <cstdint>

#include "testprog/timing_probe.h"

namespace kv {

// A clock read `Clock` gives Read(), and kLongestTickStep: the most its reading grows at one
// tick edge (a larger step means that the program did not run at an edge it passed).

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

// Whether the reading went from `before` to `after` across one tick edge alone.
template <class Clock>
bool OneTickStep(int32_t before, int32_t after) {
  const auto step =
      static_cast<int32_t>(static_cast<uint32_t>(after) - static_cast<uint32_t>(before));
  return step > 0 && step <= Clock::kLongestTickStep;
}

// The ticks whose polls give P, and the most ticks tried for them.
inline constexpr int kCountedTicks = 5;
inline constexpr int kMostTicksTried = 50;

// P: the polls of the clock in one whole tick, the median of kCountedTicks ticks in a row, each
// counted as the calibration counts it (a reading taken at once after an edge, then the count
// to the next edge). A tick counts only when the program saw both of its edges as they came:
// one that began or ended with a step of more than one tick, or that an edge passed between
// the edge's reading and the next, is counted again with the next tick; the median passes
// over ticks in which the program ran only part of the time. 0 when no tick could be counted
// in kMostTicksTried, as with a clock that changes between every two reads.
template <class Clock>
[[gnu::noinline]] int32_t PollsPerTick() {
  uint32_t counts[kCountedTicks];
  int counted = 0;
  const int32_t first = Clock::Read();
  int32_t edge;
  while ((edge = Clock::Read()) == first) {
  }
  bool freshEdge = OneTickStep<Clock>(first, edge);
  for (int tried = 0; tried < kMostTicksTried && counted < kCountedTicks; ++tried) {
    const int32_t reading = Clock::Read();
    uint32_t polls = 0;
    int32_t next;
    while ((next = Clock::Read()) == reading) ++polls;
    const bool freshEnd = OneTickStep<Clock>(reading, next);
    if (freshEdge && freshEnd && reading == edge) counts[counted++] = polls;
    // The reading that ended this count is the edge of the next.
    edge = next;
    freshEdge = freshEnd;
  }
  if (counted == 0) return 0;
  // The few counts in order, by insertion.
  for (int i = 1; i < counted; ++i) {
    for (int j = i; j > 0 && counts[j - 1] > counts[j]; --j) {
      const uint32_t larger = counts[j - 1];
      counts[j - 1] = counts[j];
      counts[j] = larger;
    }
  }
  return static_cast<int32_t>(counts[counted / 2]);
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
  const TimingProbe::Mark start = TimingProbe::Now();
  work();
  TimingProbe::Span(start);
  const int32_t b = Clock::Read();
  return {a, b, CountToNextEdge<Clock>(b)};
}

}  // namespace kv
