// kvlite: the interactive front end on the host's terminal.
#include <cstdio>
#include <cstring>

#include "frontend/flow/main_flow.h"
#include "pc/host/machine.h"

int main(int argc, char** argv) {
  pc::HostMachine machine(argc, argv);
  const int status = kv::RunKvlite(machine);
  // The version line is all the option writes: a line that could not be written is a
  // failure, as for any command.
  if (const int error = machine.DosOutputError(); error != 0) {
    std::fprintf(stderr, "kvlite: the version line could not be written: %s\n",
                 std::strerror(error));
    return 1;
  }
  return status;
}
