// CLOCK, kv34.exe's clock read, on the DOS time of day.
#include "testprog/dos_clock.h"
#include "testprog32/kv34.h"

namespace kv {

int32_t CLOCK() {
  const dos::DateTime t = dos::Now();
  return (((t.day * 24 + t.hour) * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

}  // namespace kv
