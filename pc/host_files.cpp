// DOS names in the host's current directory: found by a case-blind match, so that the
// front end's "kv&&vvvq.$$$" is the test program's "KV&&VVVQ.$$$".
#include <dirent.h>
#include <sys/stat.h>

#include "pc/host_internal.h"
#include "pc/machine.h"

namespace pc::host {

std::vector<std::string> MatchingDosNames(const std::string& name) {
  std::vector<std::string> names;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return names;
  struct stat st {};
  if (lstat(name.c_str(), &st) == 0) names.push_back(name);
  if (DIR* dir = opendir(".")) {
    while (dirent* e = readdir(dir)) {
      std::string entry = e->d_name;
      if (entry != name && SameDosName(entry, name)) names.push_back(entry);
    }
    closedir(dir);
  }
  return names;
}

}  // namespace pc::host
