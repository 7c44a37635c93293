// Replacing a file by rename.
#include "kvrate/reports/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kv::rate {

namespace {

[[noreturn]] void Fail(const std::string& role, const std::filesystem::path& path, int error) {
  throw FileError("cannot write " + role + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

void ReplaceFile(const std::filesystem::path& path, std::string_view content, mode_t mode,
                 const std::string& role) {
  if (path.filename().empty()) Fail(role, path, EISDIR);
  const std::filesystem::path folder = path.parent_path();
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  std::string temporary = (folder.empty() ? std::filesystem::path(".") : folder) / name;
  const int fd = mkstemp(temporary.data());
  if (fd < 0) Fail(role, path, errno);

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
  if (error != 0) {
    unlink(temporary.c_str());
    Fail(role, path, error);
  }
}

}  // namespace kv::rate
