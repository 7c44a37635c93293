// Several children of the host at once: the wait for news from any of them without spinning,
// and a run of several programs side by side, each held to a time limit.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pc/program_end.h"
#include "pc/sys/child.h"

namespace pc::sys {

// Waits until a child has news (it ended, stopped, continued or printed), fd (when not -1)
// is readable, or timeoutNs has passed, without spinning; then updates every child. True
// when fd is readable.
bool AwaitChildren(std::span<Child* const> children, uint64_t timeoutNs, int fd = -1);

// The longest RunChildren waits between two calls of its whileWaiting.
constexpr uint64_t kWaitingTickNs = 100000000;

// Starts one child of each spec at once and waits for all of them, each at most
// limitSeconds from its start: one still running then is killed with its group and ends
// kPastLimit. A spec that does not start ends kNotStarted with the system's reason. While
// it waits, whileWaiting (when given) is called after every change and at least every
// kWaitingTickNs.
std::vector<CommandResult> RunChildren(std::span<const ChildSpec> specs, double limitSeconds,
                                       const std::function<void()>& whileWaiting = {});

}  // namespace pc::sys
