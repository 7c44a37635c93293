// The private working folder of a run, and the sweep of the folders that killed runs left.
#include "pc/sys/working_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "pc/sys/decimal.h"
#include "pc/sys/exit_handlers.h"
#include "pc/sys/files.h"
#include "pc/sys/files_to_remove.h"
#include "pc/sys/folder_removal.h"
#include "pc/sys/process_files.h"

namespace pc::sys {
namespace {

// When a process started, in clock ticks since the boot: with its id, it names one run,
// whose id another process may take later.
std::optional<int64_t> ProcessStartTicks(pid_t pid) {
  const std::optional<ProcessStat> stat = ProcessStat::Of(pid);
  if (!stat) return std::nullopt;
  return stat->Number(StatField::kStartTicks);
}

// Whether the run that made the folder `name` (PREFIX.PID-START.XXXXXX) is gone: no process
// has its id, or one that started at another time has it now.
bool RunIsGone(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size() + 1, prefix + ".") != 0) return false;
  const std::string rest = name.substr(prefix.size() + 1);
  const size_t dash = rest.find('-'), dot = rest.find('.');
  if (dash == std::string::npos || dot == std::string::npos || dot < dash || rest.size() != dot + 7)
    return false;
  const std::string pidText = rest.substr(0, dash);
  const std::string startText = rest.substr(dash + 1, dot - dash - 1);
  if (!AllDigits(pidText) || !AllDigits(startText) || pidText.size() > 9 || startText.size() > 19)
    return false;
  const pid_t pid = static_cast<pid_t>(std::stol(pidText));
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  const std::optional<int64_t> started = ProcessStartTicks(pid);
  return started && std::to_string(*started) != startText;
}

// Removes the folders of this user with the prefix in base whose run is gone.
void RemoveStaleFolders(const std::string& base, const std::string& prefix) {
  const int dir = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  for (const std::string& name : FolderEntries(dir))
    if (RunIsGone(name, prefix)) RemoveOwnFolder(dir, name);
  close(dir);
}

}  // namespace

namespace {

// Where the working folder is made: under TMPDIR where it is set (and not empty), else under
// /tmp; "" with the refusal in *refusal for a TMPDIR that is not an absolute path, which is
// never passed over for /tmp, and the words that say where the folder comes from in *source.
std::string FolderBase(std::string* refusal, std::string* source) {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp == nullptr || tmp[0] == '\0') {
    *source = "TMPDIR is unset";
    return "/tmp";
  }
  if (tmp[0] != '/') {
    *refusal = std::string("TMPDIR=") + tmp + " is not an absolute path";
    return "";
  }
  *source = "TMPDIR";
  std::string base = tmp;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

std::unique_ptr<WorkingFolder> WorkingFolder::Make(const std::string& prefix,
                                                   std::string* refusal) {
  std::string why, source;
  const std::string base = FolderBase(&why, &source);
  const auto refuse = [&](const std::string& text) -> std::unique_ptr<WorkingFolder> {
    if (refusal) *refusal = text;
    return nullptr;
  };
  if (base.empty()) return refuse(why);
  const auto cannot = [&](int error) {
    return refuse("cannot make one in " + base + " (" + source + "): " + std::strerror(error));
  };
  const std::optional<int64_t> started = ProcessStartTicks(getpid());
  const std::string run = prefix + "." + std::to_string(getpid()) + "-" +
                          (started ? std::to_string(*started) : std::string("0"));
  RemoveStaleFolders(base, prefix);
  std::string name = (base == "/" ? "" : base) + "/" + run + ".XXXXXX";
  ExitSignalsHeld held;
  if (!mkdtemp(name.data())) return cannot(errno);
  int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // The folder is the user's own and open to no one else, whatever the umask.
  if (fd < 0 || fchmod(fd, 0700) != 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    const int error = fd < 0 ? errno : EPERM;
    if (fd >= 0) close(fd);
    rmdir(name.c_str());
    return cannot(error);
  }
  const int slot = AddWorkingFolder(name, fd);
  if (slot < 0) {
    RemoveTree(fd, name);
    close(fd);
    return cannot(EMFILE);
  }
  return std::unique_ptr<WorkingFolder>(new WorkingFolder(name, fd, slot));
}

WorkingFolder::~WorkingFolder() {
  RemoveWorkingFolder(slot_);
  close(fd_);
}

int WorkingFolder::MakeSubfolder(const std::string& name) const {
  if (mkdirat(fd_, name.c_str(), 0700) != 0) return -1;
  return openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace pc::sys
