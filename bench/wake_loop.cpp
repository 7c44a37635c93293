// A reference for the benchmarks of waiting processes: a process that only sleeps and wakes a
// given number of times a second, over a span of seconds, and prints its share of one core
// in percent. A wait that must wake as often costs at least this on the machine.
//   kv_wake_loop WAKES_PER_SECOND SECONDS
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const double rate = argc > 1 ? std::atof(argv[1]) : 0;
  const double span = argc > 2 ? std::atof(argv[2]) : 0;
  if (rate <= 0 || rate > 100000 || span <= 0) {
    std::fprintf(stderr, "usage: kv_wake_loop WAKES_PER_SECOND SECONDS\n");
    return 2;
  }
  const long step = static_cast<long>(1e9 / rate);
  const double cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), wall0 = Seconds(CLOCK_MONOTONIC);
  while (Seconds(CLOCK_MONOTONIC) - wall0 < span) {
    timespec t{step / 1000000000, step % 1000000000};
    nanosleep(&t, nullptr);
  }
  const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  std::printf("%.3f\n", 100 * cpu / (Seconds(CLOCK_MONOTONIC) - wall0));
  return 0;
}
