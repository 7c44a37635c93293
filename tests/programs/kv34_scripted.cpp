// kv34.exe's timed run on the scripted clock of the worked example, built for i386 exactly as
// kv34.exe is: it writes the result file in the current directory and ends with MAIN's status,
// or 3 when the run did not take the script's readings exactly.
#include "testprog32/kv34.h"
#include "tests/programs/scripted_clock.h"

int main() {
  kv::ScriptedClock::Load(kv::TimedRun32Script(5, {0, 98}, {549, 25}, 100));
  char name[] = "kv34.exe";
  char count[] = "20000";
  char* argv[] = {name, count, nullptr};
  const int status = kv::MAIN<kv::Kv34<kv::ScriptedHundredths>>(2, argv);
  if (kv::ScriptedClock::Left() != 0 || kv::ScriptedClock::Overrun() != 0) return 3;
  return status;
}
