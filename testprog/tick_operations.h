// The tick operations of the timed run, over any clock read that steps only at a timer tick:
// the waits for an edge, the counts to the next one, the timed intervals, and the count of the
// polls of one whole tick, which the run takes in a tick it polls through anyway.
#pragma once

#include <cstdint>

#include "testprog/timing_probe.h"

namespace kv {

// A clock read `Clock` gives Read(); kLongestTickStep, the most its reading grows at one tick
// edge (a larger step means that the program did not run at an edge it passed); and
// Disturbances(), a count that grows whenever the program loses the processor, so that a tick
// it did not poll all through is known (a clock that cannot tell gives 0).

// Takes a reading, then further readings until one differs from it, and gives that one: the
// reading right after the edge.
template <class Clock>
[[gnu::noinline]] int32_t WaitForTickEdge() {
  const int32_t first = Clock::Read();
  int32_t edge;
  while ((edge = Clock::Read()) == first) {
  }
  return edge;
}

// A count to the next edge: the readings equal to the one it counted from, and the reading
// that differed, the first after the edge.
struct EdgeCount {
  uint32_t polls;
  int32_t edge;
};

// Takes readings until one differs from `reading`; the differing reading is not counted.
template <class Clock>
[[gnu::noinline]] EdgeCount CountToNextEdge(int32_t reading) {
  uint32_t polls = 0;
  int32_t next;
  while ((next = Clock::Read()) == reading) ++polls;
  return {polls, next};
}

// Whether the reading went from `before` to `after` across one tick edge alone.
template <class Clock>
bool OneTickStep(int32_t before, int32_t after) {
  const auto step =
      static_cast<int32_t>(static_cast<uint32_t>(after) - static_cast<uint32_t>(before));
  return step > 0 && step <= Clock::kLongestTickStep;
}

// One interval timed from a tick edge: reading a, the work, reading b, and the polls s still
// left in the tick in which b was taken. Nothing else runs between the two readings.
struct Interval {
  int32_t a;
  int32_t b;
  uint32_t s;
  int32_t edge;      // the reading after the edge that ended the count of s
  uint64_t settled;  // Disturbances() at b, before the count of s
};

// Times `work` from the edge that the reading `edge` has just shown: a is the reading at once
// after it, so that an interval needs no edge of its own but the one the count before it
// ended at. The interval's probe mark is kind `span`.
template <class Clock, class Work>
[[gnu::always_inline]] inline Interval TimeFromEdge(TimingProbe::Kind span, Work work) {
  const int32_t a = Clock::Read();
  const TimingProbe::Mark start = TimingProbe::Now();
  work();
  TimingProbe::Span(span, start);
  const int32_t b = Clock::Read();
  const uint64_t settled = Clock::Disturbances();
  const EdgeCount count = CountToNextEdge<Clock>(b);
  return {a, b, count.polls, count.edge, settled};
}

// The most ticks tried for P, and the most of them that were polled from edge to edge but
// with the program off the processor for some of it; the most times an interval without a
// rate of its own (the overhead interval) is timed in all.
inline constexpr int kMostTicksTried = 50;
inline constexpr int kMostDisturbedTicks = 3;

// Times `work` from the edge just seen, as TimeFromEdge, and again from the edge that ended its
// count while the program lost the processor between `since` (Disturbances() at the start of
// the count or wait that found the edge) and the end of the interval's count, at most
// kMostDisturbedTicks times in all: a count of s that stood still would make the interval
// seem shorter than it was.
// A function of its own, as the other tick operations: how often it times its interval is
// the machine's, not the workload's.
template <class Clock, class Work>
[[gnu::noinline]] Interval TimeUndisturbed(TimingProbe::Kind span, uint64_t since, Work work) {
  Interval interval = TimeFromEdge<Clock>(span, work);
  for (int timed = 1; timed < kMostDisturbedTicks; ++timed) {
    const uint64_t end = Clock::Disturbances();
    if (end == since) break;
    since = interval.settled;
    interval = TimeFromEdge<Clock>(span, work);
  }
  return interval;
}

// The tick that gave P: its polls, and where the tick held the overhead interval, that
// interval's readings a and b and the polls s after b.
struct CountedTick {
  int32_t polls;  // P; 0 when no whole tick could be counted
  int32_t a;
  int32_t b;
  uint32_t s;
};

// P, the polls of the clock in one whole tick, counted in the first tick after `from` (a
// count just ended at an edge) that the program polled all through: its first reading r right
// after the edge, then the count to the next edge after r. With kOverhead the tick holds the
// 16-bit programs' overhead interval too, a reading a (which is r) and a reading b at once
// after it, then the count of the polls s after b; b is the first poll of the count from r, so
// P is s + 1. A tick counts only when the program saw both its edges as they came (a step of
// one tick, with no edge between the edge's reading and r) and no disturbance came between
// the start of the count before the tick and its end; a tick in which the program lost the
// processor is counted again with the next, and after kMostDisturbedTicks such ticks the one
// of most polls stands (a lost processor only takes polls away). P is 0 when no tick could be
// counted in kMostTicksTried, as with a clock that changes between every two reads.
template <class Clock, bool kOverhead>
[[gnu::noinline]] CountedTick CountPollsPerTick(const Interval& from) {
  CountedTick best{0, 0, 0, 0};
  int disturbed = 0;
  int32_t edge = from.edge;
  bool freshEdge = OneTickStep<Clock>(from.b, edge);
  uint64_t before = from.settled;  // Disturbances() at the start of the count before the tick
  for (int tried = 0; tried < kMostTicksTried; ++tried) {
    const uint64_t atEdge = Clock::Disturbances();
    const int32_t a = Clock::Read();
    int32_t b = a;
    if constexpr (kOverhead) {
      const TimingProbe::Mark start = TimingProbe::Now();
      b = Clock::Read();
      TimingProbe::Span(TimingProbe::kOverhead, start);
    }
    const EdgeCount count = CountToNextEdge<Clock>(b);
    const uint64_t atEnd = Clock::Disturbances();
    const bool freshEnd = OneTickStep<Clock>(b, count.edge);
    if (freshEdge && freshEnd && a == edge && b == a) {
      const CountedTick tick{static_cast<int32_t>(count.polls + (kOverhead ? 1 : 0)), a, b,
                             count.polls};
      if (atEnd == before) return tick;
      if (tick.polls > best.polls) best = tick;
      if (++disturbed == kMostDisturbedTicks) return best;
    }
    edge = count.edge;
    freshEdge = freshEnd;
    before = atEdge;
  }
  return best;
}

}  // namespace kv
