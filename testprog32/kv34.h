// What kv34.exe changes in the shared test-program source: its widths, its clock read `CLOCK`,
// the empty loop of its overhead interval, and the single- and double-precision arithmetic of
// its interval and rate.
#pragma once

#include <algorithm>
#include <cstdint>

#include "testprog/dhrystone.h"
#include "testprog/test_program.h"
#include "testprog/tick_operations.h"

namespace kv {

// 32-bit integers, 8-bit unsigned characters and enumerations, 32-bit Booleans; FUNC1 gives a
// 32-bit integer, as FUNC3 does.
struct Widths32 {
  using Int = int32_t;
  using Char = uint8_t;
  using Enum = uint8_t;
  using Boolean = int32_t;
  using Func1Result = int32_t;
};

// Hundredths of a second since midnight of the first day, from the DOS time of day; it counts
// on past midnight instead of wrapping.
int32_t CLOCK();

// How often the program has lost the processor so far (dos::TimesOffProcessor).
uint64_t TimesOffProcessor();

struct ClockHundredths {
  static constexpr int32_t kLongestTickStep = 6;  // hundredths step by 5 or 6 at a tick
  static int32_t Read() { return CLOCK(); }
  static uint64_t Disturbances() { return TimesOffProcessor(); }
};

inline constexpr float kHundredthsPerSecond = 100.0f;
inline constexpr double kTicksPerSecond32 = 18.2;
inline constexpr double kRoundingAddend32 = 0.5;
inline constexpr double kSecondsPerTick32 = 1 / 18.2;
inline constexpr double kOne32 = 1.0;

// W: the whole ticks from reading a to reading b.
inline int32_t WholeTicks32(int32_t a, int32_t b) {
  const auto span = static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
  const float seconds = static_cast<float>(span) / kHundredthsPerSecond;
  return static_cast<int32_t>(static_cast<double>(seconds) * kTicksPerSecond32 + kRoundingAddend32);
}

// F(s): the part of the last tick that had passed when s polls of it were still left; none
// where more polls were left than a tick takes.
inline double PartTick32(uint32_t s, float polls) {
  const float left = std::min(static_cast<float>(s) / polls, 1.0f);
  return (kOne32 - static_cast<double>(left)) * kSecondsPerTick32;
}

// The time of W whole ticks.
inline double TickTime32(int32_t wholeTicks) {
  return static_cast<double>(static_cast<float>(wholeTicks)) / kTicksPerSecond32;
}

// The overhead interval's empty loop: it runs all its iterations and does nothing else.
[[gnu::noipa]] inline void RunEmptyLoop(uint32_t runs) {
  for (uint32_t run = 0; run < runs; ++run) asm volatile("" : "+r"(run));
}

// The work of the overhead interval: the empty loop of NUMBER_OF_RUNS iterations.
struct EmptyLoopOfTheRuns {
  void operator()() const { RunEmptyLoop(static_cast<uint32_t>(NUMBER_OF_RUNS)); }
};

// Measures DHRYSTONES_PER_SECOND over NUMBER_OF_RUNS iterations with the clock read `Clock`,
// which gives hundredths of a second and changes only at a timer tick. The overhead interval
// starts from the first edge the program sees (and again from the next while the program lost
// the processor in it) and the measurement from the edge that ends the overhead interval's
// count; the tick after the measurement's count gives P.
template <class Clock>
[[gnu::noinline]] Measurement PROC0_32() {
  using Workload = Dhrystone<Widths32>;
  // Defined before the loop, so that the work check reads the same after no iteration.
  Workload::Int first = 0, second = 0, third = 0;
  Workload::Enum enumLoc = 0;
  Workload::String string1{}, string2{};

  Workload::Setup(string1);

  const uint64_t waited = Clock::Disturbances();
  WaitForTickEdge<Clock>();
  const Interval empty =
      TimeUndisturbed<Clock>(TimingProbe::kOverhead, waited, EmptyLoopOfTheRuns{});
  const Interval loop = TimeFromEdge<Clock>(
      TimingProbe::kMeasurement, [&]() __attribute__((always_inline)) {
        for (uint32_t run = 0; run < static_cast<uint32_t>(NUMBER_OF_RUNS); ++run) {
          Workload::Iteration(first, second, third, enumLoc, string1, string2);
        }
      });

  const int32_t polls = CountPollsPerTick<Clock, false>(loop).polls;
  if (polls == 0 && NUMBER_OF_RUNS != 0) return Measurement::kNoTickCounted;
  const auto pollsSingle = static_cast<float>(polls);
  const auto overhead = static_cast<float>(TickTime32(WholeTicks32(empty.a, empty.b)) +
                                           PartTick32(empty.s, pollsSingle));

  if (!WorkDone<Widths32>({first, second, third, enumLoc, string1, string2})) {
    return Measurement::kWrongWork;
  }

  const auto partTick = static_cast<float>(PartTick32(loop.s, pollsSingle));
  const double wholeTime = TickTime32(WholeTicks32(loop.a, loop.b)) - static_cast<double>(overhead);
  const auto net = static_cast<float>(static_cast<double>(partTick) + wholeTime);
  netTime = net;
  // No iterations make a rate of zero, whatever the net time.
  if (NUMBER_OF_RUNS == 0) {
    DHRYSTONES_PER_SECOND = 0;
    return Measurement::kRate;
  }
  // Under one tick the rate would rest on the part-tick counts alone.
  if (!(net >= static_cast<float>(kSecondsPerTick32))) return Measurement::kUnderOneTick;
  DHRYSTONES_PER_SECOND = static_cast<float>(NUMBER_OF_RUNS) / net;
  return Measurement::kRate;
}

// kv34.exe's entry: its refusal line, its wider set of skipped characters and its report of
// a failed write; `Clock` is CLOCK, or a scripted clock in tests.
template <class Clock>
struct Kv34 {
  static constexpr char kName[] = "KV3.EXE";
  static constexpr char kRefusalLine[] = " KV3.EXE can not run in stand-alone mode,";
  static bool IsLeadingSpace(char c) { return IsWhiteSpace(c); }
  static Measurement PROC0() { return PROC0_32<Clock>(); }
  static void ReportFailedWrite(double rate) {
    std::printf(" Error writing to temp file \r\n");
    std::printf(" Dhrystones per second = %f\r\n", rate);
  }
};

}  // namespace kv
