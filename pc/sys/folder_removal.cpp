// The removal of a folder with everything in it: its files unlinked and its folders moved up
// one level at a time, so that any depth goes with two descriptors, no recursion and no
// allocation, by raw directory reads that a signal handler may use.
#include "pc/sys/folder_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pc/sys/decimal.h"

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452  // Linux 6.6 and later, x86-64
#endif

namespace pc::sys {
namespace {

// The folder that the handle (an O_PATH descriptor) reaches made readable, writable and
// searchable by its owner, by the handle and never by a name that may have changed since:
// by fchmodat2 where the kernel has it, else through the handle's own path in /proc.
void MakeOwnersOwn(int handle) {
  if (syscall(SYS_fchmodat2, handle, "", 0700, AT_EMPTY_PATH) == 0) return;
  char path[48];
  AppendDecimal(path, "/proc/self/fd/", static_cast<unsigned long>(handle));
  chmod(path, 0700);
}

// The folder entry `name` of dir, opened for reading its entries and made its owner's own
// first; -1 for an entry that is no folder (a link is never one) or cannot be opened.
int OpenFolderToEmpty(int dir, const char* name) {
  const int handle = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (handle < 0) return -1;
  struct stat held {};
  if (fstat(handle, &held) != 0) {
    close(handle);
    return -1;
  }
  MakeOwnersOwn(handle);
  char path[48];
  AppendDecimal(path, "/proc/self/fd/", static_cast<unsigned long>(handle));
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Without /proc, by name, taken only when it is still the folder that was found.
  if (fd < 0) fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(handle);
  if (fd < 0) return -1;
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || opened.st_dev != held.st_dev || opened.st_ino != held.st_ino) {
    close(fd);
    return -1;
  }
  return fd;
}

struct DirectoryEntry {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

bool IsDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Calls visit(name) for every entry of the folder dir but "." and "..", by raw directory
// reads that a signal handler may use.
template <class Visit>
void EachEntry(int dir, Visit visit) {
  if (lseek(dir, 0, SEEK_SET) < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      const auto* e = reinterpret_cast<const DirectoryEntry*>(buffer + at);
      at += e->reclen;
      if (!IsDotOrDotDot(e->name)) visit(e->name);
    }
  }
}

// The folders moved up so far; their new names count on from here.
std::atomic<unsigned long> foldersMoved{0};

// Empties the folder sub of its files and moves its own folders up into top under names of
// their own, so that no folder is ever more than one below top: any depth is removed with two
// descriptors and no recursion. Whether anything went or moved.
bool EmptyOneLevel(int sub, int top) {
  bool changed = false;
  EachEntry(sub, [&](const char* name) {
    if (unlinkat(sub, name, 0) == 0 || unlinkat(sub, name, AT_REMOVEDIR) == 0) {
      changed = true;
      return;
    }
    // A folder with something in it: it may move only when its owner may write it.
    const int folder = OpenFolderToEmpty(sub, name);
    if (folder < 0) return;
    close(folder);
    for (int attempt = 0; attempt < 8; ++attempt) {
      char moved[48];
      AppendDecimal(moved, ".kvrm.", foldersMoved.fetch_add(1));
      long rc = syscall(SYS_renameat2, sub, name, top, moved, RENAME_NOREPLACE);
      if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) rc = renameat(sub, name, top, moved);
      if (rc == 0) {
        changed = true;
        return;
      }
      if (errno != EEXIST && errno != ENOTEMPTY) return;
    }
  });
  return changed;
}

}  // namespace

void EmptyFolder(int fd) {
  // A program may have taken its own folder's rights away.
  fchmod(fd, 0700);
  // Entries removed or moved up while the folder is read may be passed over: read it again
  // while anything changed.
  for (;;) {
    bool left = false, changed = false;
    EachEntry(fd, [&](const char* name) {
      left = true;
      if (unlinkat(fd, name, 0) == 0 || unlinkat(fd, name, AT_REMOVEDIR) == 0) {
        changed = true;
        return;
      }
      const int sub = OpenFolderToEmpty(fd, name);
      if (sub < 0) return;
      if (EmptyOneLevel(sub, fd)) changed = true;
      close(sub);
      if (unlinkat(fd, name, AT_REMOVEDIR) == 0) changed = true;
    });
    if (!left || !changed) return;
  }
}

bool RemoveOwnFolder(int dir, const std::string& name) {
  struct stat found {};
  if (fstatat(dir, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(found.st_mode) ||
      found.st_uid != geteuid())
    return false;
  const int fd = OpenFolderToEmpty(dir, name.c_str());
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    return false;
  }
  EmptyFolder(fd);
  close(fd);
  return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

void RemoveTree(int fd, const std::string& path) {
  EmptyFolder(fd);
  rmdir(path.c_str());
}

}  // namespace pc::sys
