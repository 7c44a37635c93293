// CLOCK, kv34.exe's clock read, on the DOS time of day, and how often it lost the processor.
#include "testprog/dos_clock.h"
#include "testprog32/kv34.h"

namespace kv {

int32_t CLOCK() { return dos::HundredthsOf(dos::Now()); }

uint64_t TimesOffProcessor() { return dos::TimesOffProcessor(); }

}  // namespace kv
