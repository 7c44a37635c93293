// The lock files of the runs and the processors in the folder every user's runs share.
#include "pc/sys/shared_runs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "pc/sys/files.h"

namespace pc::sys {
namespace {

constexpr const char* kRunPrefix = "kirvello-run.";
// A run's file is made empty, then locked and written: an empty file this young is a run's
// that is about to lock it, and its lock is not taken from under it.
constexpr time_t kEnteringSeconds = 60;

// A folder of root's that every user may write and only an owner remove from.
bool SharedByEveryUser(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & 01777) == 01777;
}

// Opens the file name of the shared folder for its lock, made for every user to read where it
// is not there: never through a link, and readable by all where this user made it.
int OpenLockFile(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0444);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  if (st.st_uid == geteuid()) fchmod(fd, 0444);  // whatever the umask: others must lock it
  return fd;
}

}  // namespace

std::string SharedRunFolder() {
  for (const char* folder : {"/run/lock", "/tmp"})
    if (SharedByEveryUser(folder)) return folder;
  return "";
}

std::unique_ptr<RunPresence> RunPresence::Enter(const std::string& program) {
  const std::string folder = SharedRunFolder();
  if (folder.empty()) return nullptr;
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return nullptr;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", random[0], random[1],
                  random[2], random[3], random[4], random[5]);
    const std::string path = folder + "/" + kRunPrefix + suffix;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    fchmod(fd, 0444);
    const std::string text = program + "\n";
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      unlink(path.c_str());
      close(fd);
      return nullptr;
    }
    return std::unique_ptr<RunPresence>(new RunPresence(fd, path));
  }
  return nullptr;
}

RunPresence::~RunPresence() {
  unlink(path_.c_str());
  close(fd_);
}

std::map<std::string, int> OtherRuns(const RunPresence* own) {
  std::map<std::string, int> others;
  const std::string folder = SharedRunFolder();
  if (folder.empty()) return others;
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return others;
  const std::string ownName = own ? own->Path().substr(own->Path().rfind('/') + 1) : "";
  for (const std::string& name : FolderEntries(dir)) {
    if (name.rfind(kRunPrefix, 0) != 0 || name == ownName) continue;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_size == 0 && st.st_mtime + kEnteringSeconds >= time(nullptr))) {
      close(fd);
      continue;
    }
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
      // Its run is gone; its file goes where it is this user's.
      if (st.st_uid == geteuid()) unlinkat(dir, name.c_str(), 0);
    } else if (errno == EWOULDBLOCK) {
      char text[32] = {};
      const ssize_t n = pread(fd, text, sizeof text - 1, 0);
      std::string program(text, n > 0 ? static_cast<size_t>(n) : 0);
      program = program.substr(0, program.find('\n'));
      ++others[program.empty() ? "kvrate" : program];
    }
    close(fd);
  }
  close(dir);
  return others;
}

std::optional<ProcessorClaim> ProcessorClaim::Take(int processor) {
  const std::string folder = SharedRunFolder();
  if (folder.empty() || processor < 0) return std::nullopt;
  const int fd = OpenLockFile(folder, "kirvello-cpu" + std::to_string(processor) + ".lock");
  if (fd < 0) return std::nullopt;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return std::nullopt;
  }
  return ProcessorClaim(fd, processor);
}

ProcessorClaim::ProcessorClaim(ProcessorClaim&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), processor_(other.processor_) {}

ProcessorClaim& ProcessorClaim::operator=(ProcessorClaim&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    processor_ = other.processor_;
  }
  return *this;
}

ProcessorClaim::~ProcessorClaim() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace pc::sys
