// The timed run of kv1.exe and kv2.exe: PROC0 and its interval arithmetic, in the precision of
// the coprocessor (CoprocessorReal).
#pragma once

#include <cstdint>

#include "testprog/coprocessor_real.h"
#include "testprog/dhrystone.h"
#include "testprog/test_program.h"
#include "testprog/tick_operations.h"

namespace kv {

inline constexpr float kMsToSeconds = 0.001f;  // single precision: 0.0010000000474974513
inline constexpr double kTicksPerSecond = 18.2;
inline constexpr double kRoundingAddend = 0.5;
inline constexpr double kSecondsPerTick = 1 / 18.2;  // multiplied by, never divided by 18.2
inline constexpr double kOne = 1.0;

// T(a, b, s): the time from reading a to reading b in seconds, where s polls of the clock
// were still left in the tick in which b was taken and a tick takes `polls` polls. More polls
// left than a tick takes (the program had more of the processor after b than while it counted
// P) mean b was read at the edge: no part of that tick, never a negative one.
inline CoprocessorReal IntervalTime16(int32_t a, int32_t b, uint32_t s, int32_t polls) {
  if (polls > 0 && s > static_cast<uint32_t>(polls)) s = static_cast<uint32_t>(polls);
  const auto span = static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
  const auto wholeTicks = static_cast<int32_t>(
      static_cast<CoprocessorReal>(span) * kMsToSeconds * kTicksPerSecond + kRoundingAddend);
  return static_cast<CoprocessorReal>(wholeTicks) * kSecondsPerTick +
         (kOne - static_cast<CoprocessorReal>(s) / polls) * kSecondsPerTick;
}

// Measures DHRYSTONES_PER_SECOND over NUMBER_OF_RUNS iterations with the clock read `Clock`,
// which gives milliseconds and changes only at a timer tick. The measurement starts from the
// first edge the program sees; the tick after the count that ends it gives P and holds the
// overhead interval, so that a run waits for no edge but the first.
template <class W, class Clock>
[[gnu::noinline]] Measurement PROC0() {
  using Workload = Dhrystone<W>;
  // Defined before the loop, so that the work check reads the same after no iteration.
  typename Workload::Int first = 0, second = 0, third = 0;
  typename Workload::Enum enumLoc = 0;
  typename Workload::String string1{}, string2{};

  Workload::Setup(string1);

  WaitForTickEdge<Clock>();
  const Interval loop = TimeFromEdge<Clock>(
      TimingProbe::kMeasurement, [&]() __attribute__((always_inline)) {
        for (uint32_t run = 0; run < static_cast<uint32_t>(NUMBER_OF_RUNS); ++run) {
          Workload::Iteration(first, second, third, enumLoc, string1, string2);
        }
      });

  const CountedTick tick = CountPollsPerTick<Clock, true>(loop);
  const int32_t polls = tick.polls;
  if (polls == 0 && NUMBER_OF_RUNS != 0) return Measurement::kNoTickCounted;
  const auto overhead = static_cast<float>(IntervalTime16(tick.a, tick.b, tick.s, polls));

  if (!WorkDone<W>({first, second, third, enumLoc, string1, string2})) {
    return Measurement::kWrongWork;
  }

  const CoprocessorReal net =
      IntervalTime16(loop.a, loop.b, loop.s, polls) - static_cast<CoprocessorReal>(overhead);
  netTime = static_cast<double>(net);
  // No iterations make a rate of zero, whatever the net time.
  if (NUMBER_OF_RUNS == 0) {
    DHRYSTONES_PER_SECOND = 0;
    return Measurement::kRate;
  }
  // Under one tick the rate would rest on the part-tick counts alone.
  if (!(net >= kSecondsPerTick)) return Measurement::kUnderOneTick;
  DHRYSTONES_PER_SECOND = static_cast<float>(static_cast<CoprocessorReal>(NUMBER_OF_RUNS) / net);
  return Measurement::kRate;
}

}  // namespace kv
