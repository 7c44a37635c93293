// kvrate's interrupt handler and the flag of the progress line that it reads.
#include "kvrate/cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include "kvrate/record/exit_status.h"
#include "pc/sys/child_registry.h"
#include "pc/sys/exit_handlers.h"
#include "pc/sys/files_to_remove.h"
#include "pc/sys/write_all.h"

namespace kv::rate {
namespace {

// Set while a progress line stands on standard error without its line end.
volatile sig_atomic_t progressShown = 0;

void OnInterrupt(int sig) {
  pc::sys::EndEveryChildNow();
  pc::sys::RemoveEveryWorkingFolderNow();
  pc::sys::RemoveEveryTemporaryFileNow();
  if (progressShown) pc::sys::WriteAll(STDERR_FILENO, "\n");
  pc::sys::WriteAll(STDERR_FILENO,
                    "kvrate: interrupted; the test program is stopped and its files are gone\n");
  if (sig == SIGINT) {
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    return;
  }
  _exit(Code(ExitStatus::kInterrupted));
}

}  // namespace

void InstallInterruptHandlers() {
  pc::sys::InstallSignalHandlers();
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int s : pc::sys::EndingSignals()) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_ONSTACK;
  for (int s : pc::sys::EndingSignals()) sigaction(s, &action, nullptr);
}

void NoteProgressShown(bool shown) { progressShown = shown ? 1 : 0; }

bool ProgressShown() { return progressShown != 0; }

}  // namespace kv::rate
