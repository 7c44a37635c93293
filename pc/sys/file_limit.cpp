// The limit of open files, raised for many children, and the one they are given back.
#include "pc/sys/file_limit.h"

namespace pc::sys {
namespace {

rlimit startingFileLimit{};
bool fileLimitRaised = false;

}  // namespace

uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (!fileLimitRaised) {
    startingFileLimit = limit;
    fileLimitRaised = true;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

const rlimit* StartingFileLimit() { return fileLimitRaised ? &startingFileLimit : nullptr; }

}  // namespace pc::sys
