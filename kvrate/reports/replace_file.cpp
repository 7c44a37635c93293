// Replacing a file by rename.
#include "kvrate/reports/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/sys/files_to_remove.h"

namespace kv::rate {

namespace {

[[noreturn]] void Fail(const std::string& role, const std::filesystem::path& path, int error) {
  throw FileError("cannot write " + role + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

void CheckReplaceable(const std::filesystem::path& path, const std::string& role) {
  if (path.filename().empty()) Fail(role, path, EISDIR);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;  // nothing there yet
  if (S_ISDIR(st.st_mode)) Fail(role, path, EISDIR);
  // A device, a pipe or a socket is no file of kvrate's: renamed over, it would be gone (as
  // root, /dev/null too).
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    throw FileError("cannot write " + role + " " + path.string() +
                    ": not a file but a device, a pipe or a socket, which kvrate does not replace");
}

void ReplaceFile(const std::filesystem::path& path, std::string_view content, mode_t mode,
                 const std::string& role) {
  CheckReplaceable(path, role);
  const std::filesystem::path folder = path.parent_path();
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  std::string temporary = (folder.empty() ? std::filesystem::path(".") : folder) / name;
  const int fd = mkstemp(temporary.data());
  if (fd < 0) Fail(role, path, errno);
  // It goes on every way out, also a signal while it is written.
  const int slot = pc::sys::AddTemporaryFile(temporary);

  int error = 0;
  for (size_t done = 0; done < content.size() && error == 0;) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  // mkstemp makes the file 0600; a collector that runs as another user must read it.
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) unlink(temporary.c_str());
  pc::sys::DropTemporaryFile(slot);
  if (error != 0) Fail(role, path, error);
}

}  // namespace kv::rate
