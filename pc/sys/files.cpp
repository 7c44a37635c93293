// The host's folders and files as the passes reach them: a folder's entries, a regular file
// opened without following a link and read up to a size, a program found by its DOS name,
// and the folder of the running executable.
#include "pc/sys/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "pc/dos_names.h"

namespace pc::sys {

// Reads folders and files through descriptors, and turns a program's DOS name into a real entry of
// its folder. Files are opened without blocking and then checked by fstat on the open descriptor,
// so the file that was checked is the one that is read. CheckProgram lists the folder with
// FolderEntries, judges each matching name and keeps the best answer; FindProgram reduces that
// answer to an entry name.
std::vector<std::string> FolderEntries(int folder) {
  std::vector<std::string> names;
  // closedir closes the descriptor it was given, so it gets a copy and the caller's stays open.
  const int fd = dup(folder);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return names;
  }
  // The copy shares the original's reading position.
  rewinddir(dir);
  while (dirent* e = readdir(dir)) {
    std::string entry = e->d_name;
    if (entry != "." && entry != "..") names.push_back(entry);
  }
  closedir(dir);
  return names;
}

int OpenRegularFile(int folder, const std::string& entry) {
  // O_NONBLOCK keeps the open from waiting for a writer when the entry is a pipe; the check below
  // then refuses it.
  int fd = openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

std::optional<std::string> ReadRegularFile(int folder, const std::string& entry, size_t maxBytes) {
  const int fd = OpenRegularFile(folder, entry);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  while (content.size() < maxBytes) {
    // Never asks for more than is left: with maxBytes 5000 the reads ask for at most 4096 and then
    // 904 bytes.
    const size_t want = std::min(sizeof buffer, maxBytes - content.size());
    const ssize_t n = read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

WholeFile ReadWholeFile(const std::string& path, size_t maxBytes, bool followLink) {
  WholeFile file;
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    file.error = errno;
    // With O_NOFOLLOW, ELOOP marks a link as the last part of the path; when links are followed it
    // means too many of them, an ordinary failure to open.
    file.problem =
        !followLink && errno == ELOOP ? WholeFile::Problem::kLink : WholeFile::Problem::kCannotOpen;
    return file;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    file.problem = WholeFile::Problem::kNotRegular;
    return file;
  }
  // Read straight into the text, a piece at a time: a buffer on the stack would need a stack
  // larger than a small limit gives.
  constexpr size_t kPiece = 65536;
  for (;;) {
    const size_t had = file.text.size();
    file.text.resize(had + kPiece);
    const ssize_t n = read(fd, file.text.data() + had, kPiece);
    // Cut back to the bytes really read before the result is judged, so that a retry after EINTR
    // goes on at the right place.
    file.text.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.error = errno;
      file.problem = WholeFile::Problem::kReadFailed;
      break;
    }
    if (n == 0) break;
    // Checked after the piece is added: a file of exactly maxBytes passes, one byte more is
    // refused.
    if (file.text.size() > maxBytes) {
      file.problem = WholeFile::Problem::kTooLarge;
      break;
    }
  }
  close(fd);
  if (!file) file.text.clear();
  return file;
}

// The first executable regular file wins at once. Failing that, the first regular file without
// execute permission outranks any link or folder: a folder PROG and a plain file prog of mode 0644
// give kNotExecutable for prog.
ProgramCheck CheckProgram(const std::string& folder, const std::string& name) {
  ProgramCheck check;
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return check;
  for (const std::string& entry : MatchingDosNames(FolderEntries(dir), name)) {
    struct stat st {};
    if (fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      if (check.problem == ProgramCheck::Problem::kMissing)
        check = {ProgramCheck::Problem::kNotRegular, entry, 0, false};
      continue;
    }
    // AT_EACCESS asks with the effective user and group, the ones an exec is judged by.
    const bool executable = faccessat(dir, entry.c_str(), X_OK, AT_EACCESS) == 0;
    const bool readable = faccessat(dir, entry.c_str(), R_OK, AT_EACCESS) == 0;
    const ProgramCheck found{
        executable ? ProgramCheck::Problem::kNone : ProgramCheck::Problem::kNotExecutable, entry,
        static_cast<unsigned>(st.st_mode & 07777), readable};
    if (executable) {
      check = found;
      break;
    }
    if (check.problem != ProgramCheck::Problem::kNotExecutable) check = found;
  }
  close(dir);
  return check;
}

// An entry without execute permission is returned too, so a caller that must know the difference
// uses CheckProgram.
std::optional<std::string> FindProgram(const std::string& folder, const std::string& name) {
  const ProgramCheck check = CheckProgram(folder, name);
  if (check.problem == ProgramCheck::Problem::kNone ||
      check.problem == ProgramCheck::Problem::kNotExecutable)
    return check.entry;
  return std::nullopt;
}

std::string ExecutableFolder() {
  char path[PATH_MAX];
  // readlink adds no nul, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  // "/opt/kv/run" gives "/opt/kv", while "/run" gives "/" and not an empty string, which stands
  // for unknown.
  return slash == std::string::npos ? "" : (slash == 0 ? "/" : exe.substr(0, slash));
}

}  // namespace pc::sys
