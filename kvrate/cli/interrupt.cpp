// kvrate's interrupt handler and the flag of the progress line that it reads.
#include "kvrate/cli/interrupt.h"

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "kvrate/record/exit_status.h"
#include "pc/sys/child_registry.h"
#include "pc/sys/decimal.h"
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

// The other signals whose default ends a process (SIGXCPU, SIGSYS, SIGPWR, ...) clean up as
// an interrupt does, say which ended kvrate, and then end it by that signal itself.
void OnOtherEnd(int sig) {
  pc::sys::EndEveryChildNow();
  pc::sys::RemoveEveryWorkingFolderNow();
  pc::sys::RemoveEveryTemporaryFileNow();
  if (progressShown) pc::sys::WriteAll(STDERR_FILENO, "\n");
  char line[160];
  const char* abbrev = sigabbrev_np(sig);
  if (abbrev != nullptr) {
    line[0] = '\0';
    std::strcat(line, "kvrate: ended by SIG");
    std::strcat(line, abbrev);
  } else {
    pc::sys::AppendDecimal(line, "kvrate: ended by signal ", static_cast<unsigned long>(sig));
  }
  rlimit limit{};
  if (sig == SIGXCPU && getrlimit(RLIMIT_CPU, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    char seconds[64];
    pc::sys::AppendDecimal(seconds, ", the processor-time limit (ulimit -t ",
                           static_cast<unsigned long>(limit.rlim_cur));
    std::strcat(line, seconds);
    std::strcat(line, ")");
  }
  std::strcat(line, "; the test program is stopped and its files are gone\n");
  pc::sys::WriteAll(STDERR_FILENO, line, std::strlen(line));
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void InstallInterruptHandlers() {
  pc::sys::InstallSignalHandlers();
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  pc::sys::AddHeldSignals(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  action.sa_handler = OnInterrupt;
  for (int s : pc::sys::EndingSignals()) sigaction(s, &action, nullptr);
  action.sa_handler = OnOtherEnd;
  for (int s : pc::sys::OtherEndingSignals()) sigaction(s, &action, nullptr);
}

void NoteProgressShown(bool shown) { progressShown = shown ? 1 : 0; }

bool ProgressShown() { return progressShown != 0; }

}  // namespace kv::rate
