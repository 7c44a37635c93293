// kvlite: the interactive front end on the host's terminal.
#include "frontend/flow/main_flow.h"
#include "pc/host/machine.h"

int main(int argc, char** argv) {
  pc::HostMachine machine(argc, argv);
  return kv::RunKvlite(machine);
}
