// The stack limit raised at the start, before anything uses much of the stack.
#include "pc/sys/stack_limit.h"

#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace pc::sys {

std::string RaiseStackLimit(const char* program, size_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return "";
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return "";
  const std::string kb = std::to_string(needed / 1024);
  const std::string small = "the stack limit of " + std::to_string(limit.rlim_cur / 1024) +
                            " KB is too small: " + program + " needs " + kb + " KB (ulimit -s " +
                            kb + "), and ";
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
    return small + "the hard limit allows " + std::to_string(limit.rlim_max / 1024) + " KB";
  limit.rlim_cur = needed;
  if (setrlimit(RLIMIT_STACK, &limit) != 0)
    return small + "it cannot be raised: " + std::strerror(errno);
  // The main thread's stack grows to the new limit; a new thread takes its stack size from
  // the limit the program started with, unless it is told otherwise.
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    size_t size = 0;
    if (pthread_attr_getstacksize(&attributes, &size) == 0 && size < needed &&
        pthread_attr_setstacksize(&attributes, needed) == 0)
      pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
  }
  return "";
}

}  // namespace pc::sys
