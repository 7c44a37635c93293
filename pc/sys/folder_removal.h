// The removal of a folder with everything in it, by descriptor and never through a link,
// with async-signal-safe calls only, so that the exit handlers use it too.
#pragma once

#include <string>

namespace pc::sys {

// Removes a folder with its content: every file and folder in it at any depth, folders that
// others may not read or write made the owner's first, by descriptor and never through a
// link. The folder is given by a descriptor for its content and its path for itself.
void RemoveTree(int fd, const std::string& path);
// Removes what a folder holds, as RemoveTree does, and leaves the folder. Async-signal-safe.
void EmptyFolder(int fd);
// Removes the folder entry `name` of the folder dir with everything in it, as RemoveTree
// does, when it is a folder (never a link) of this process's user; whether it went.
bool RemoveOwnFolder(int dir, const std::string& name);

}  // namespace pc::sys
