// The one write of a whole buffer to a descriptor, for answers, error lines and the bytes
// that put the terminal back, in normal code and in signal handlers alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace pc::sys {

// Writes all size bytes of data to fd, again after an interrupted or short write: 0 once
// all are written, else the errno of the write that failed (EIO for one that wrote
// nothing). Async-signal-safe; errno is left as the failed write set it.
int WriteAll(int fd, const void* data, size_t size);
inline int WriteAll(int fd, std::string_view text) {
  return WriteAll(fd, text.data(), text.size());
}

}  // namespace pc::sys
