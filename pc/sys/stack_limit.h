// The stack limit: raised to what the programs need, or the reason they cannot run.
#pragma once

#include <cstddef>
#include <string>

namespace pc::sys {

// The stack kvlite and kvrate need, with room to spare: kvlite runs within about 128 KB (the
// terminal library takes most of it), kvrate within 32 KB.
constexpr size_t kStackNeeded = 512 * 1024;

// Raises the soft stack limit (RLIMIT_STACK) to needed bytes where it is lower and the hard
// limit allows, and the stack of the threads made after it with it; "" then, or where the
// limit is enough. Else the line that says why program cannot run, "the stack limit of 64 KB
// is too small: kvrate needs 512 KB (ulimit -s 512), and the hard limit allows 64 KB".
std::string RaiseStackLimit(const char* program, size_t needed = kStackNeeded);

}  // namespace pc::sys
