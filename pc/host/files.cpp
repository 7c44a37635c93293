// The host face's files. The current directory of DOS is a private working folder, made at
// its first use and reached only through its descriptor; kvlite's own current directory is
// never written. The program folder is the folder that holds the running executable. An
// entry is taken by its exact name, never through a link; the machine matches DOS names
// against them.
#include "pc/sys/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/host/machine.h"

namespace pc {

std::vector<std::string> HostMachine::DirectoryEntries() {
  sys::WorkingFolder* folder = Folder();
  return folder ? sys::FolderEntries(folder->Descriptor()) : std::vector<std::string>{};
}

bool HostMachine::IsRegularFile(const std::string& entry) {
  sys::WorkingFolder* folder = Folder();
  struct stat st {};
  return folder && fstatat(folder->Descriptor(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

bool HostMachine::OpensForReading(const std::string& entry) {
  sys::WorkingFolder* folder = Folder();
  if (!folder) return false;
  const int fd = sys::OpenRegularFile(folder->Descriptor(), entry);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::optional<std::string> HostMachine::ReadEntry(const std::string& entry, size_t maxBytes) {
  sys::WorkingFolder* folder = Folder();
  if (!folder) return std::nullopt;
  return sys::ReadRegularFile(folder->Descriptor(), entry, maxBytes);
}

void HostMachine::RemoveEntry(const std::string& entry) {
  if (sys::WorkingFolder* folder = Folder()) unlinkat(folder->Descriptor(), entry.c_str(), 0);
}

std::vector<std::string> HostMachine::ProgramEntries() {
  const int folder = open(programFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return {};
  std::vector<std::string> names = sys::FolderEntries(folder);
  close(folder);
  return names;
}

bool HostMachine::ProgramOpens(const std::string& entry) {
  const int folder = open(programFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const int fd = sys::OpenRegularFile(folder, entry);
  close(folder);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace pc
