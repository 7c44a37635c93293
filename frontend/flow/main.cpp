// kvlite: the interactive front end on the host's terminal.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "frontend/flow/main_flow.h"
#include "pc/host/machine.h"
#include "pc/sys/exit_handlers.h"
#include "pc/sys/stack_limit.h"
#include "pc/sys/standard_streams.h"

namespace {

// A fault of kvlite itself, an exception that nothing caught: the terminal is put back, the
// test program stopped and the working folder removed first.
constexpr int kInternalErrorStatus = 70;

}  // namespace

int main(int argc, char** argv) {
  // Before anything else is opened: no file of kvlite's may become its standard input,
  // output or error.
  pc::sys::KeepStandardStreamsOpen();
  // The last resort, also for an exception in a destructor or another thread.
  pc::sys::InstallTerminateHandler("kvlite", kInternalErrorStatus);
  if (const std::string refused = pc::sys::RaiseStackLimit("kvlite"); !refused.empty()) {
    std::fprintf(stderr, "kvlite: %s\n", refused.c_str());
    return 1;
  }
  try {
    pc::HostMachine machine(argc, argv);
    const int status = kv::RunKvlite(machine);
    machine.EndDosOutputLine();
    // The version line is all the option writes: a line that could not be written is a
    // failure, as for any command.
    if (const int error = machine.DosOutputError(); error != 0) {
      std::fprintf(stderr, "kvlite: the version line could not be written: %s\n",
                   std::strerror(error));
      return 1;
    }
    return status;
  } catch (const std::exception& e) {
    // The machine is gone here: the terminal is back and the working folder removed.
    std::fprintf(stderr, "kvlite: internal error: %s\n", e.what());
    return kInternalErrorStatus;
  }
}
