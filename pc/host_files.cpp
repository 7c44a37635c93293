// The host face's files. The current directory of DOS is a private working folder, made at
// its first use and reached only through its descriptor; kvlite's own current directory is
// never written. The program folder is the folder that holds the running executable. An
// entry is taken by its exact name, never through a link; the machine matches DOS names
// against them.
#include "pc/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pc/host_machine.h"
#include "pc/host_process.h"

namespace pc {

namespace host {

// Gives the names in the order readdir yields them, unsorted, without the "." and ".." entries. A
// folder that cannot be listed gives an empty list, which callers cannot tell from an empty
// folder.
std::vector<std::string> FolderEntries(int folder) {
  std::vector<std::string> names;
  // fdopendir takes over the descriptor it is given and closedir closes it, so a copy is handed
  // over and the caller's folder stays open.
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

// Returns a descriptor the caller must close, or -1. O_NONBLOCK keeps the open from hanging on a
// FIFO that has no writer. The type is checked with fstat on the opened descriptor, so the answer
// holds for this very file even if the name is replaced meanwhile.
int OpenRegularFile(int folder, const std::string& entry) {
  int fd = openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Content beyond maxBytes is left out without a sign, and a read error ends the content at what
// came before it. Only a failed open gives nullopt; an empty file gives an empty string.
std::optional<std::string> ReadRegularFile(int folder, const std::string& entry, size_t maxBytes) {
  const int fd = OpenRegularFile(folder, entry);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  while (content.size() < maxBytes) {
    // With maxBytes 5000 and a long file read in full blocks, the first pass asks for 4096 bytes
    // and the second for 904.
    const size_t want = std::min(sizeof buffer, maxBytes - content.size());
    const ssize_t n = read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

// The first match that opens as a regular file wins; one that is a folder, a link or unreadable is
// passed over. Permission to execute is not looked at.
std::optional<std::string> FindProgram(const std::string& folder, const std::string& name) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  std::optional<std::string> program;
  for (const std::string& entry : MatchingDosNames(FolderEntries(dir), name)) {
    const int fd = OpenRegularFile(dir, entry);
    if (fd < 0) continue;
    close(fd);
    program = entry;
    break;
  }
  close(dir);
  return program;
}

}  // namespace host

std::vector<std::string> HostMachine::DirectoryEntries() {
  host::WorkingFolder* folder = Folder();
  return folder ? host::FolderEntries(folder->Descriptor()) : std::vector<std::string>{};
}

// Looks at the entry without opening it, so an unreadable file still counts, unlike in
// OpensForReading.
bool HostMachine::IsRegularFile(const std::string& entry) {
  host::WorkingFolder* folder = Folder();
  struct stat st {};
  return folder && fstatat(folder->Descriptor(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

bool HostMachine::OpensForReading(const std::string& entry) {
  host::WorkingFolder* folder = Folder();
  if (!folder) return false;
  const int fd = host::OpenRegularFile(folder->Descriptor(), entry);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::optional<std::string> HostMachine::ReadEntry(const std::string& entry, size_t maxBytes) {
  host::WorkingFolder* folder = Folder();
  if (!folder) return std::nullopt;
  return host::ReadRegularFile(folder->Descriptor(), entry, maxBytes);
}

// With flags 0 a link itself is removed, not its target, and a directory stays. The result is
// dropped, so a missing entry passes silently.
void HostMachine::RemoveEntry(const std::string& entry) {
  if (host::WorkingFolder* folder = Folder()) unlinkat(folder->Descriptor(), entry.c_str(), 0);
}

std::vector<std::string> HostMachine::ProgramEntries() {
  const int folder = open(programFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return {};
  std::vector<std::string> names = host::FolderEntries(folder);
  close(folder);
  return names;
}

bool HostMachine::ProgramOpens(const std::string& entry) {
  const int folder = open(programFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const int fd = host::OpenRegularFile(folder, entry);
  // The opened file does not depend on the folder's descriptor, so the folder can be closed before
  // the result is examined.
  close(folder);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace pc
