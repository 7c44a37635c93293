// kvlite: the interactive front end on the host's terminal.
#include <cstdio>
#include <exception>
#include <new>

#include "frontend/flow/main_flow.h"
#include "pc/host/machine.h"
#include "pc/sys/exit_handlers.h"

namespace {

// A fault of kvlite itself, an exception that nothing caught: the terminal is put back, the
// test program stopped and the working folder removed first.
constexpr int kInternalErrorStatus = 70;

}  // namespace

int main(int argc, char** argv) {
  // The last resort, also for an exception in a destructor or another thread.
  pc::sys::InstallTerminateHandler("kvlite", kInternalErrorStatus);
  try {
    pc::HostMachine machine(argc, argv);
    return kv::RunKvlite(machine);
  } catch (const std::exception& e) {
    // The machine is gone here: the terminal is back and the working folder removed.
    std::fprintf(stderr, "kvlite: internal error: %s\n", e.what());
    return kInternalErrorStatus;
  }
}
