// Placeholder of the main sequence until the flow lands.
#include "frontend/flow/main_flow.h"

namespace kv {

int RunKvlite(pc::Machine& machine) {
  Session s(machine);
  MainSequence(s);
  return 0;
}
void MainSequence(Session&) {}
void RunTests(Session&) {}
void HelpTrap(Session&) {}

}  // namespace kv
