// Channel 0 of the timer chip: its count by the clock and the wait arithmetic of a delay
// loop that polls it.
#include "pc/timer_chip.h"

#include <algorithm>

namespace pc {

namespace {

constexpr uint64_t kTimerHz = 1193182;
constexpr uint64_t kNsPerSecond = 1000000000;
constexpr uint64_t kPeriodClocks = 32768;

// Input clocks of the timer chip by a clock time: ns x 1193182 / 10^9 rounded down, exactly,
// without overflow.
uint64_t ClocksAt(uint64_t ns) {
  return ns / kNsPerSecond * kTimerHz + ns % kNsPerSecond * kTimerHz / kNsPerSecond;
}

// The first clock time at which the chip has counted `clocks` input clocks.
uint64_t NsAtClock(uint64_t clocks) {
  return clocks / kTimerHz * kNsPerSecond +
         (clocks % kTimerHz * kNsPerSecond + kTimerHz - 1) / kTimerHz;
}

}  // namespace

uint16_t TimerChip::CountAt(uint64_t clockNs) {
  return static_cast<uint16_t>(65536 - 2 * (ClocksAt(clockNs) % kPeriodClocks));
}

uint64_t TimerChip::WaitEndNs(uint64_t nowNs, uint16_t lastCount, int reloads, uint16_t target) {
  // Clock k is at position ((k - 1) mod 32768) + 1 of its period: the count falls from 65534
  // at position 1 to 2, is 0 at position 32768, and rises at the next position 1. A loop
  // sees the reload as a reading above the reading before it, taken at a later position of
  // the period before; so a reading after a reload is aimed kWaitMargin positions
  // before the last one, and when the last one lies too early for that, one more reading is
  // taken late in its period. A wake up to the margin late still shows the reload. Clocks
  // are counted one period on, so that no clock before the first is ever needed.
  const uint64_t clocks = ClocksAt(nowNs) + kPeriodClocks;
  const uint64_t position = (clocks - 1) % kPeriodClocks + 1;
  const uint64_t periodStart = clocks - position + 1;  // the clock at position 1
  const uint64_t last = lastCount == 0 ? kPeriodClocks : (65536 - lastCount) / 2;
  // A reading now would show a reload already.
  if (position < last) return nowNs;
  // The first position whose count is at or below the target: 65536 - 2p <= c.
  const uint64_t targetPosition = (65536 - target + 1) / 2;
  uint64_t end;
  if (reloads == 0) {
    // The last period: the count falls to the target before the period ends.
    if (position >= targetPosition) return nowNs;
    end = periodStart + targetPosition - 1;
  } else if (last > kWaitMargin) {
    end = periodStart + kPeriodClocks + (last - kWaitMargin) - 1;
    // After the last reload the loop waits for the target: no later than that.
    if (reloads == 1) end = std::min(end, periodStart + kPeriodClocks + targetPosition - 1);
  } else if (position < kPeriodClocks - kWaitMargin) {
    end = periodStart + (kPeriodClocks - kWaitMargin) - 1;
  } else {
    return nowNs;  // late in the period already
  }
  return std::max(nowNs, NsAtClock(end - kPeriodClocks));
}

}  // namespace pc
