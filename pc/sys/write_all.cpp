// The one write of a whole buffer, retried after an interrupted or short write.
#include "pc/sys/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace pc::sys {

int WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace pc::sys
