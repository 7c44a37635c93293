// How cheap the test programs' clock read is: the polls-per-tick count P that the calibration
// tick gives (the resolution of the part-tick measurement is 1/P of a tick) and the cost of one
// read. Built twice: for kv1.exe and kv2.exe's clock read, and as i386 for kv34.exe's CLOCK.
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "bench/verdict.h"
#include "testprog/tick_operations.h"

#if KV_CLOCK32
#include "testprog32/kv34.h"
using Clock = kv::ClockHundredths;
constexpr char kName[] = "kv34.exe CLOCK (i386)";
#else
#include "testprog/dos_clock.h"
using Clock = kv::dos::ClockMs;
constexpr char kName[] = "kv1.exe and kv2.exe clock read";
#endif

namespace {

constexpr double kTickSeconds = 65536.0 / 1193182.0;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Nanoseconds per call of `read`.
template <class Read>
double NanosecondsPerCall(Read read) {
  constexpr int kCalls = 200000;
  const double start = Seconds();
  for (int i = 0; i < kCalls; ++i) read();
  return (Seconds() - start) * 1e9 / kCalls;
}

}  // namespace

int main() {
  constexpr int kTicks = 20;
  kv::bench::LoadSpan load;
  std::vector<uint32_t> polls;
  for (int i = 0; i < kTicks; ++i) {
    kv::WaitForTickEdge<Clock>();
    const int32_t reading = Clock::Read();
    polls.push_back(kv::CountToNextEdge<Clock>(reading).polls);
  }
  std::sort(polls.begin(), polls.end());
  const uint32_t median = polls[polls.size() / 2];

  std::printf("%s\n", kName);
  std::printf("  polls per tick P over %d ticks: min %u, median %u, max %u\n", kTicks,
              polls.front(), median, polls.back());
  std::printf("  one clock read: %.1f ns (a tick of %.3f ms over the median P)\n",
              kTickSeconds * 1e9 / median, kTickSeconds * 1e3);
  load.End();
  kv::bench::Verdict(
      std::string(kName) + " polls per tick",
      "least " + std::to_string(polls.front()) + " of " + std::to_string(kTicks) + " ticks",
      "at least 100000", kv::bench::JudgedWhenQuiet(polls.front() >= 100000, load), load);

  timespec t;
  const double library = NanosecondsPerCall([&t] { clock_gettime(CLOCK_MONOTONIC, &t); });
  const double kernel =
      NanosecondsPerCall([&t] { syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t); });
  std::printf(
      "  clock_gettime: %.1f ns through the C library, %.1f ns as a system call; "
      "vDSO %s\n",
      library, kernel, getauxval(AT_SYSINFO_EHDR) != 0 ? "mapped" : "absent");
  return 0;
}
