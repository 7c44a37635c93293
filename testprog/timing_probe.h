// The timing probe of the test tree's instrumented copies of the test programs: the host's
// monotonic clock read beside readings a and b of each timed interval, so that a benchmark can
// set the program's own net time against it, and the loop's span against the process's whole
// life. In every program built for use it is off and compiles to nothing.
#pragma once

// 1 in the instrumented copies only.
#ifndef KV_TIMING_PROBE
#define KV_TIMING_PROBE 0
#endif

#if KV_TIMING_PROBE
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#endif

namespace kv {

struct TimingProbe {
  // The two timed intervals of a run.
  enum Kind { kOverhead, kMeasurement };
#if KV_TIMING_PROBE
  // A moment by the monotonic clock, and the process's context switches by then.
  struct Mark {
    double seconds;
    uint64_t switches;
  };

  // The monotonic seconds from reading a to reading b of the overhead interval and of the
  // measurement, and the context switches between them; an overhead interval timed again
  // holds its last.
  static inline double spans[2];
  static inline uint64_t switches[2];

  static uint64_t Switches() {
    rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<uint64_t>(usage.ru_nvcsw) + static_cast<uint64_t>(usage.ru_nivcsw);
  }
  static double Seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  static Mark Now() {
    const uint64_t before = Switches();
    return {Seconds(), before};
  }
  static void Span(Kind kind, Mark start) {
    spans[kind] = Seconds() - start.seconds;
    switches[kind] = Switches() - start.switches;
  }
  // One line on standard error: the program's net time and the monotonic clock's, then the
  // measurement's and the overhead interval's spans by the monotonic clock and the context
  // switches in the measurement.
  static void Report(const char* name, double netTime) {
    std::fprintf(stderr,
                 "%s: timing probe: net time %.9f s, by the monotonic clock %.9f s "
                 "(measurement %.9f s, overhead interval %.9f s, %llu context switches in "
                 "the measurement)\n",
                 name, netTime, spans[kMeasurement] - spans[kOverhead], spans[kMeasurement],
                 spans[kOverhead], static_cast<unsigned long long>(switches[kMeasurement]));
  }
#else
  struct Mark {};
  static Mark Now() { return {}; }
  static void Span(Kind, Mark) {}
  static void Report(const char*, double) {}
#endif
};

}  // namespace kv
