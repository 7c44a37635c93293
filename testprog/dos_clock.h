// The stand-in for the DOS date and time of day: a time of day that advances only at a PC
// timer tick, driven by the host's monotonic clock, and the clock reads built on it.
#pragma once

#include <cstdint>

namespace kv::dos {

inline constexpr uint64_t kTimerHz = 1193182;           // the timer's input clock
inline constexpr uint64_t kTimerCountsPerTick = 65536;  // one tick: about 18.2 per second
inline constexpr uint64_t kTicksPerDay = 0x1800B0;      // where the BIOS tick count wraps

// A date and time of day as DOS gives it; `day` counts days from the first day the program saw.
struct DateTime {
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t hundredths;
};

// The number of timer ticks in `seconds` and `nanoseconds` of a clock's time.
uint64_t TicksAt(uint64_t seconds, uint64_t nanoseconds);

// The date and time of day `ticks` timer ticks after midnight of day 0: the hundredths come
// from the tick count, the day's 8640000 spread over its ticks, so they step by 5 or 6.
DateTime DateTimeAt(uint64_t ticks);

// Seconds from midnight of day 0 to the second of `t`.
int64_t SecondsOf(const DateTime& t);

// The 16-bit programs' clock read between `start` and `now`: milliseconds, formed from the date
// and time in seconds and the hundredths.
int32_t MillisecondsBetween(const DateTime& start, const DateTime& now);

// Hundredths of a second from midnight of day 0 to `t`: past midnight it counts on.
int32_t HundredthsOf(const DateTime& t);

// The date and time of day now. It is set once from the host's time of day and then moves with
// the monotonic clock alone, so that setting the host's clock cannot bend a measurement.
DateTime Now();

// The 16-bit programs' clock read: milliseconds since the program started.
int32_t ReadClockMs();

// How often the program has lost the processor so far: the host's context switches of the
// process, those it was made to and those it waited in (0 where the host does not tell). The
// timed run counts the polls of a tick only over a tick this did not change in.
uint64_t TimesOffProcessor();

// The clock read of kv1.exe and kv2.exe, for the timed run.
struct ClockMs {
  static constexpr int32_t kLongestTickStep = 60;  // a tick's 5 or 6 hundredths in milliseconds
  static int32_t Read() { return ReadClockMs(); }
  static uint64_t Disturbances() { return TimesOffProcessor(); }
};

}  // namespace kv::dos
