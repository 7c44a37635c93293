// Several children at once: the wait for news from any, and a run of several side by side.
#include "pc/sys/children.h"

#include <poll.h>

#include <algorithm>
#include <climits>

#include "pc/sys/child_registry.h"
#include "pc/sys/clock.h"

namespace pc::sys {

// Runs several children side by side from one thread. The wait is a single poll over the SIGCHLD
// wake-up and the open output streams of the children still running, after which each child takes
// in its own news. RunChildren starts all its specs, then repeats that wait until no child runs or
// one common deadline passes. Results keep the order of the specs, whichever child ends first.
bool AwaitChildren(std::span<Child* const> children, uint64_t timeoutNs, int fd) {
  std::vector<pollfd> fds;
  const int wake = ChildWakeFd();
  if (wake >= 0) fds.push_back({wake, POLLIN, 0});
  for (Child* child : children) {
    if (!child->Running()) continue;
    for (const Child::Stream* stream : {&child->output_, &child->errors_}) {
      if (stream->fd >= 0) fds.push_back({stream->fd, POLLIN, 0});
    }
  }
  // Taken before fd is added, since the number of entries ahead of it varies.
  const size_t fdAt = fds.size();
  if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  // Rounded up, so that a last 1 ns waits 1 ms: rounded down it would be 0, and the caller's loop
  // would spin.
  uint64_t ms = (timeoutNs + 999999) / 1000000;
  // Without the wake-up the children are looked at in turns.
  if (wake < 0) ms = std::min<uint64_t>(ms, 20);
  const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::min<uint64_t>(ms, INT_MAX)));
  const bool fdReady = ready > 0 && fd >= 0 && fds[fdAt].revents != 0;
  // Drained before the updates: a child that ends in between makes the descriptor readable again,
  // so the next poll returns at once.
  DrainChildWake();
  for (Child* child : children) child->Update();
  return fdReady;
}

std::vector<CommandResult> RunChildren(std::span<const ChildSpec> specs, double limitSeconds,
                                       const std::function<void()>& whileWaiting) {
  std::vector<CommandResult> results(specs.size());
  std::vector<Child> children(specs.size());
  std::vector<Child*> running;
  const uint64_t deadline =
      MonotonicNs() + static_cast<uint64_t>(std::clamp(limitSeconds, 0.0, 1e9) * 1e9);
  for (size_t i = 0; i < specs.size(); ++i) {
    if (int error = children[i].Start(specs[i]); error != 0) {
      DescribeStartFailure(error, results[i], specs[i].program);
    } else {
      // The pointer stays valid because children has its full size from the start.
      running.push_back(&children[i]);
    }
  }
  bool pastLimit = false;
  for (;;) {
    std::erase_if(running, [](Child* c) { return !c->Running(); });
    if (running.empty()) break;
    const uint64_t now = MonotonicNs();
    if (now >= deadline) {
      pastLimit = true;
      break;
    }
    AwaitChildren(running,
                  whileWaiting ? std::min(deadline - now, kWaitingTickNs) : deadline - now);
    if (whileWaiting) whileWaiting();
  }
  for (size_t i = 0; i < specs.size(); ++i) {
    Child& child = children[i];
    // Asked before Kill, so that only a child cut off by the deadline is marked kPastLimit.
    const bool wasRunning = child.Running();
    child.Kill();
    // A child that never started keeps the failure described above.
    if (!child.Ended()) continue;
    results[i].end = child.End();
    if (pastLimit && wasRunning) results[i].end.how = ProgramEnd::How::kPastLimit;
    results[i].output = child.TakeOutput();
    results[i].errors = child.TakeErrors();
    results[i].usage = child.Usage();
  }
  return results;
}

}  // namespace pc::sys
