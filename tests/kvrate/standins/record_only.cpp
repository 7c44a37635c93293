// A stand-in test program that writes a record without the work: it takes the run count as the
// real programs do, busies itself for 50 ms and leaves the rate 60000000.000000, whatever its
// count. kvrate and kvlite must refuse its rate, whose loops at that rate take longer than the
// system saw it run.
#include <cstdio>
#include <ctime>

namespace {

double Seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') return 2;
  const double start = Seconds();
  volatile unsigned spins = 0;
  while (Seconds() - start < 0.05) spins = spins + 1;
  FILE* record = std::fopen("KV&&VVVQ.$$$", "w");
  if (record == nullptr) return 2;
  std::fputs("60000000.000000", record);
  return std::fclose(record) == 0 ? 0 : 2;
}
