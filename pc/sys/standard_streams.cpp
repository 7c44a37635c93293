// The standard descriptors put on /dev/null where they were closed.
#include "pc/sys/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pc::sys {

int KeepStandardStreamsOpen() {
  int opened = 0;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, since those below it are open.
    const int nul = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (nul >= 0 && nul != fd) {
      dup2(nul, fd);
      close(nul);
    }
    opened |= 1 << fd;
  }
  return opened;
}

}  // namespace pc::sys
