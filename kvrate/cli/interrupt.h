// kvrate's end on Ctrl-C, SIGTERM, SIGHUP and the other signals that end a program, and the
// one fact of the run its handler reads: whether a progress line stands unfinished.
#pragma once

namespace kv::rate {

// From here on the signals that end a program end kvrate at once: the test programs' groups
// are killed and the working folder and temporary files go, with async-signal-safe calls
// only. SIGINT is raised again, so that a shell sees it (status 130) and stops a loop that
// runs kvrate; the others end with 130. Every other signal whose default ends a process
// (SIGXCPU, SIGSYS, SIGTRAP, SIGPWR, SIGIO, SIGSTKFLT, the real-time ones) does the same,
// says which ended kvrate (with the limit for SIGXCPU), and ends it by that signal itself.
// The crash signals keep the host's exit handlers, which also end the children and remove
// the folder; SIGPIPE and SIGXFSZ stay ignored.
void InstallInterruptHandlers();

// Whether a progress line stands on standard error without its line end, which the handler
// ends before its own line.
void NoteProgressShown(bool shown);
bool ProgressShown();

}  // namespace kv::rate
