// The progress line of a rating, redrawn on standard error while the passes run.
#include "kvrate/cli/progress_drawer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>

#include "kvrate/cli/interrupt.h"
#include "kvrate/reports/text_format.h"

namespace kv::rate {
namespace {

size_t TerminalWidth(int fd) {
  winsize size{};
  // A terminal that reports 0 columns counts as 80 wide, as when the call fails.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

void ProgressDrawer::PassBegins(const std::string& label, std::optional<double> expectedSeconds) {
  progress_ = {label, 0.0, expectedSeconds};
  // Set before Draw, which counts the elapsed seconds from it.
  start_ = Clock::now();
  Draw();
}

void ProgressDrawer::PassRunsAgain(const std::string& what) {
  // Otherwise the message would run on from the progress line; the next Draw brings the line back,
  // with start_ unchanged.
  Clear();
  std::cerr << ErrorLine(what) << std::flush;
}

void ProgressDrawer::WhileWaiting() {
  if (Clock::now() - drawn_ >= std::chrono::milliseconds(100)) Draw();
}

void ProgressDrawer::Clear() {
  // A second Clear in a row writes nothing, since the first notes the line as gone.
  if (!ProgressShown()) return;
  std::cerr << ProgressClear(TerminalWidth(STDERR_FILENO), escapes_) << std::flush;
  NoteProgressShown(false);
}

void ProgressDrawer::Draw() {
  if (!draws_) return;
  // One clock reading serves both the 100 ms limit in WhileWaiting and the elapsed time.
  drawn_ = Clock::now();
  progress_.elapsedSeconds = std::chrono::duration<double>(drawn_ - start_).count();
  std::cerr << ProgressLine(progress_, TerminalWidth(STDERR_FILENO), escapes_) << std::flush;
  NoteProgressShown(true);
}

}  // namespace kv::rate
