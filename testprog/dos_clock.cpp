// The DOS date and time of day stand-in: timer ticks counted from the monotonic clock.
#include "testprog/dos_clock.h"

#include <sys/resource.h>

#include <ctime>

namespace kv::dos {

namespace {

constexpr uint64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;
constexpr uint64_t kHundredthsPerDay = 8640000;

uint64_t MonotonicTicks() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return TicksAt(static_cast<uint64_t>(now.tv_sec), static_cast<uint64_t>(now.tv_nsec));
}

// Ticks from midnight of day 0 to the monotonic clock's origin. DOS takes its time of day from
// the real-time clock once, at start; from then on only the tick moves it.
int64_t StartOffset() {
  timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  const uint64_t monotonic = MonotonicTicks();
  tm local;
  const time_t seconds = wall.tv_sec;
  localtime_r(&seconds, &local);
  const auto secondOfDay =
      static_cast<uint64_t>((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec);
  // The tick of the day at which DOS shows this time.
  const uint64_t tickOfDay =
      (secondOfDay * kTicksPerDay +
       static_cast<uint64_t>(wall.tv_nsec) * kTicksPerDay / kNanosecondsPerSecond) /
      static_cast<uint64_t>(kSecondsPerDay);
  return static_cast<int64_t>(tickOfDay) - static_cast<int64_t>(monotonic);
}

struct TimeOfDay {
  int64_t offset = StartOffset();
  uint64_t tick = ~uint64_t{0};  // the tick of `now`
  DateTime now{};
  DateTime start = Current();
  uint64_t msTick = ~uint64_t{0};  // the tick of `ms`
  int32_t ms = 0;

  uint64_t Tick() const {
    return static_cast<uint64_t>(static_cast<int64_t>(MonotonicTicks()) + offset);
  }

  DateTime Current() {
    const uint64_t t = Tick();
    if (t != tick) {
      tick = t;
      now = DateTimeAt(t);
    }
    return now;
  }
};

TimeOfDay& State() {
  static TimeOfDay state;
  return state;
}

// The program's start is the first moment it reads the time.
[[maybe_unused]] const bool kStarted = (State(), true);

}  // namespace

uint64_t TicksAt(uint64_t seconds, uint64_t nanoseconds) {
  const uint64_t counts = seconds * kTimerHz + nanoseconds * kTimerHz / kNanosecondsPerSecond;
  return counts / kTimerCountsPerTick;
}

DateTime DateTimeAt(uint64_t ticks) {
  const uint64_t tickOfDay = ticks % kTicksPerDay;
  // DOS spreads the day's hundredths evenly over the ticks of its day.
  const auto hundredths = static_cast<int32_t>(tickOfDay * kHundredthsPerDay / kTicksPerDay);
  return DateTime{static_cast<int32_t>(ticks / kTicksPerDay), hundredths / 360000,
                  hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100};
}

int64_t SecondsOf(const DateTime& t) {
  return t.day * kSecondsPerDay + (t.hour * 60 + t.minute) * 60 + t.second;
}

int32_t MillisecondsBetween(const DateTime& start, const DateTime& now) {
  const int64_t ms =
      (SecondsOf(now) - SecondsOf(start)) * 1000 + (now.hundredths - start.hundredths) * 10;
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

int32_t HundredthsOf(const DateTime& t) {
  return (((t.day * 24 + t.hour) * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

DateTime Now() { return State().Current(); }

int32_t ReadClockMs() {
  TimeOfDay& state = State();
  const uint64_t t = state.Tick();
  if (t != state.msTick) {
    state.msTick = t;
    state.ms = MillisecondsBetween(state.start, DateTimeAt(t));
  }
  return state.ms;
}

uint64_t TimesOffProcessor() {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<uint64_t>(usage.ru_nvcsw) + static_cast<uint64_t>(usage.ru_nivcsw);
}

}  // namespace kv::dos
