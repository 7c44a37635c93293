// The private working folder of a run, and the sweep of the folders that killed runs left.
#include "pc/sys/working_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "pc/sys/exit_handlers.h"
#include "pc/sys/files.h"
#include "pc/sys/files_to_remove.h"
#include "pc/sys/folder_removal.h"
#include "pc/sys/process_files.h"

namespace pc::sys {
namespace {

// When a process started, in clock ticks since the boot: with its id, it names the run in
// the folder's name, for whoever looks at the folder.
std::optional<int64_t> ProcessStartTicks(pid_t pid) {
  const std::optional<ProcessStat> stat = ProcessStat::Of(pid);
  if (!stat) return std::nullopt;
  return stat->Number(StatField::kStartTicks);
}

// A folder is made under a name of its own first, taken by its run's lock, and only then
// given its run's name; one left under that first name by a run killed in between is old.
// Both names say that a lock guards the folder: builds that judged a folder by the process id
// in its name named theirs PREFIX.PID-START.XXXXXX and held no lock, so that neither kind of
// run takes the other's live folder for a dead one. A folder of theirs is left to them.
constexpr const char* kMade = "-run.";
constexpr const char* kMaking = "-making.";
constexpr time_t kMakingSeconds = 60;

bool StartsWith(const std::string& name, const std::string& start) {
  return name.compare(0, start.size(), start) == 0;
}

// The folder `name` of dir when no live run holds it, opened and locked by this run while it
// goes; -1 when it is another user's, or its run still lives, or it is still being made (a
// young folder under its first name, whose run is about to lock it: its lock is never taken
// from under it). The run that made a folder holds its lock as long as it lives, and the
// kernel lets it go however the run ends: a lock that can be taken proves the run gone, in any
// process id namespace, where its process id proves nothing.
int FolderOfNoLiveRun(int dir, const std::string& name, bool making) {
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
      (making && st.st_mtime + kMakingSeconds >= time(nullptr)) ||
      flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Renames the folder from to the name to, which must not be taken; 0 or -1 with errno.
int GiveName(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // A file system that cannot promise it: the random part of the name keeps it apart.
  if (errno != EINVAL) return -1;
  return rename(from.c_str(), to.c_str());
}

// Removes the folders of this user with the prefix in base that no live run holds.
void RemoveStaleFolders(const std::string& base, const std::string& prefix) {
  const int dir = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  for (const std::string& name : FolderEntries(dir)) {
    const bool making = StartsWith(name, prefix + kMaking);
    if (!making && !StartsWith(name, prefix + kMade)) continue;
    const int fd = FolderOfNoLiveRun(dir, name, making);
    if (fd < 0) continue;
    RemoveOwnFolder(dir, name);
    close(fd);
  }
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
  const std::string run = prefix + kMade + std::to_string(getpid()) + "-" +
                          (started ? std::to_string(*started) : std::string("0"));
  RemoveStaleFolders(base, prefix);
  const std::string folder = base == "/" ? "" : base;
  std::string making = folder + "/" + prefix + kMaking + "XXXXXX";
  ExitSignalsHeld held;
  if (!mkdtemp(making.data())) return cannot(errno);
  int fd = open(making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // The folder is the user's own and open to no one else, whatever the umask, and held by
  // this run's lock before it has its run's name, under which another run may sweep it.
  const std::string name = folder + "/" + run + "." + making.substr(making.size() - 6);
  int error = 0;
  if (fd < 0 || fchmod(fd, 0700) != 0 || fstat(fd, &st) != 0)
    error = errno;
  else if (st.st_uid != geteuid())
    error = EPERM;
  else if (flock(fd, LOCK_EX | LOCK_NB) != 0 || GiveName(making, name) != 0)
    error = errno;
  if (error != 0) {
    if (fd >= 0) close(fd);
    rmdir(making.c_str());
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
