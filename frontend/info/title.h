// The title screen.
#pragma once

#include <functional>

#include "frontend/info/info_session.h"

namespace kv {

// Shows the title pages after the command-line options; the test option first runs the tests
// through runTests, which the caller supplies.
void ShowTitle(InfoSession& s, const std::function<void()>& runTests);

}  // namespace kv
