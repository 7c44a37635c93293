// The limit of open files: raised for many children at once, and the one the program was
// started with, which its children keep.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace pc::sys {

// Raises this program's limit of open files (RLIMIT_NOFILE) to its hard limit, for many
// children at once; the children keep the limit the program was started with. The soft limit
// now in effect.
uint64_t RaiseOpenFileLimit();

// The limit the program was started with, once RaiseOpenFileLimit has raised it; nullptr
// while the program's own limit is that one.
const rlimit* StartingFileLimit();

}  // namespace pc::sys
