// The host face's files: the entries of the current directory, each taken by its exact
// name; the machine matches DOS names against them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "pc/host_machine.h"

namespace pc {

std::vector<std::string> HostMachine::DirectoryEntries() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(".")) {
    while (dirent* e = readdir(dir)) {
      std::string entry = e->d_name;
      if (entry != "." && entry != "..") names.push_back(entry);
    }
    closedir(dir);
  }
  return names;
}

bool HostMachine::IsRegularFile(const std::string& entry) {
  struct stat st {};
  return stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HostMachine::OpensForReading(const std::string& entry) {
  int fd = open(entry.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular;
}

std::optional<std::string> HostMachine::ReadEntry(const std::string& entry) {
  if (!IsRegularFile(entry)) return std::nullopt;
  std::ifstream in(entry, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void HostMachine::RemoveEntry(const std::string& entry) { unlink(entry.c_str()); }

}  // namespace pc
