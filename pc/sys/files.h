// The host's folders and files as the passes reach them: the entries of a folder, a regular
// file opened without following a link, and a program of a folder found by its DOS name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pc::sys {

// The entries of a folder by its descriptor, without "." and ".."; the descriptor stays open.
std::vector<std::string> FolderEntries(int folder);
// A regular file of a folder, opened for reading without following a link and without waiting
// on a device or pipe; -1 for anything else.
int OpenRegularFile(int folder, const std::string& entry);
// At most maxBytes of a regular file of a folder, opened as OpenRegularFile opens it; nothing
// when it does not open so.
std::optional<std::string> ReadRegularFile(int folder, const std::string& entry, size_t maxBytes);
// The entry of a folder that names a program by its DOS name, case-blind with the exact
// spelling first: a regular file, not reached through a link (it need not be readable: a
// program runs with execute permission alone). Nothing when there is none.
std::optional<std::string> FindProgram(const std::string& folder, const std::string& name);
// What stands in the way of running a program of a folder by its DOS name.
struct ProgramCheck {
  enum class Problem {
    kNone,           // entry is a regular file this user may execute
    kMissing,        // no entry of that name
    kNotRegular,     // entry is a link, a folder, a device, a pipe or a socket
    kNotExecutable,  // entry is a regular file this user may not execute (mode says how)
  };
  Problem problem = Problem::kMissing;
  std::string entry;
  unsigned mode = 0;  // the permission bits of entry
  bool readable = false;
};
ProgramCheck CheckProgram(const std::string& folder, const std::string& name);
// A whole file read by its path: its text, or why there is none.
struct WholeFile {
  enum class Problem {
    kNone,        // text holds the whole file
    kCannotOpen,  // error says why
    kLink,        // a link, refused
    kNotRegular,  // a folder, a device, a pipe or a socket: never waited on
    kTooLarge,    // more than the bytes asked for
    kReadFailed,  // error says why
  };
  std::string text;
  Problem problem = Problem::kNone;
  int error = 0;
  explicit operator bool() const { return problem == Problem::kNone; }
};
// Reads a whole regular file of at most maxBytes, opened without waiting on a device or pipe
// and, unless followLink, without following a link.
WholeFile ReadWholeFile(const std::string& path, size_t maxBytes, bool followLink = true);

// The folder that holds the running executable, by /proc/self/exe; "" when unknown.
std::string ExecutableFolder();

}  // namespace pc::sys
