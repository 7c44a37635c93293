// The working folders and temporary files to remove on every way out, each in a slot that
// is listed whole or not at all when a handler looks.
#include "pc/sys/files_to_remove.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "pc/sys/exit_handlers.h"
#include "pc/sys/folder_removal.h"

namespace pc::sys {
namespace {

constexpr size_t kPathSize = 512;

// The working folders: a descriptor for their content and the path for the folder itself.
constexpr int kMostFolders = 16;
struct FolderSlot {
  std::atomic<bool> used{false};
  std::atomic<bool> live{false};
  int fd = -1;
  char path[kPathSize] = {};
};
FolderSlot folders[kMostFolders];

// The files written under a temporary name.
constexpr int kMostTemporaries = 8;
struct TemporarySlot {
  std::atomic<bool> used{false};
  std::atomic<bool> live{false};
  char path[kPathSize] = {};
};
TemporarySlot temporaries[kMostTemporaries];

void RemoveFolder(FolderSlot& slot) {
  if (!slot.live.exchange(false)) return;
  EmptyFolder(slot.fd);
  rmdir(slot.path);
}

void RemoveTemporary(TemporarySlot& slot) {
  if (!slot.live.exchange(false)) return;
  unlink(slot.path);
  const size_t length = std::strlen(slot.path);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    char path[kPathSize + 16];
    std::memcpy(path, slot.path, length);
    std::memcpy(path + length, suffix, std::strlen(suffix) + 1);
    unlink(path);
  }
}

}  // namespace

int AddWorkingFolder(const std::string& path, int fd) {
  if (path.size() >= kPathSize) return -1;
  for (int i = 0; i < kMostFolders; ++i) {
    bool unused = false;
    if (!folders[i].used.compare_exchange_strong(unused, true)) continue;
    folders[i].fd = fd;
    std::memcpy(folders[i].path, path.c_str(), path.size() + 1);
    folders[i].live.store(true);
    return i;
  }
  return -1;
}

void RemoveWorkingFolder(int slot) {
  if (slot < 0 || slot >= kMostFolders) return;
  // A signal that ends the program waits until the folder is gone: its handler would leave
  // a folder alone that is being removed.
  ExitSignalsHeld held;
  RemoveFolder(folders[slot]);
  folders[slot].used.store(false);
}

int AddTemporaryFile(const std::string& path) {
  if (path.size() >= kPathSize) return -1;
  for (int i = 0; i < kMostTemporaries; ++i) {
    bool unused = false;
    if (!temporaries[i].used.compare_exchange_strong(unused, true)) continue;
    std::memcpy(temporaries[i].path, path.c_str(), path.size() + 1);
    temporaries[i].live.store(true);
    return i;
  }
  return -1;
}

void DropTemporaryFile(int slot) {
  if (slot < 0 || slot >= kMostTemporaries) return;
  temporaries[slot].live.store(false);
  temporaries[slot].used.store(false);
}

void RemoveEveryWorkingFolderNow() {
  for (FolderSlot& slot : folders) RemoveFolder(slot);
}

void RemoveEveryTemporaryFileNow() {
  for (TemporarySlot& slot : temporaries) RemoveTemporary(slot);
}

}  // namespace pc::sys
