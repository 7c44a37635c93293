// What a run leaves on disk that goes on every way out: the working folders and the files
// written under a temporary name, listed in static memory that the exit handlers reach.
#pragma once

#include <string>

namespace pc::sys {

// A working folder to remove on every way out: its slot, or -1 when none is free.
int AddWorkingFolder(const std::string& path, int fd);
// Removes the folder of a slot now and frees the slot.
void RemoveWorkingFolder(int slot);
// A file that is being written under a temporary name, to remove on every way out with the
// files SQLite keeps beside a database (PATH-wal, PATH-shm, PATH-journal): its slot, or -1
// when none is free.
int AddTemporaryFile(const std::string& path);
// Forgets the file of a slot (it was renamed into place, or removed).
void DropTemporaryFile(int slot);
// What the exit handlers do, done now: for an end that does not go through them.
// Async-signal-safe.
void RemoveEveryWorkingFolderNow();
void RemoveEveryTemporaryFileNow();

}  // namespace pc::sys
