// Writing a file that others read: to a temporary name in the same folder, then renamed
// into place, so that a reader sees the old file or the new one and never a part of one.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv::rate {

// A file that could not be written; what() names it and the system's reason.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// FileError when path names what ReplaceFile refuses to replace: a folder, a device, a pipe
// or a socket (a regular file, a link or nothing is replaced).
void CheckReplaceable(const std::filesystem::path& path, const std::string& role);

// Replaces path with content, readable as mode gives; the temporary file, ".NAME.XXXXXX"
// beside it, is removed when anything fails and on every way out. A link at path is
// replaced, not followed; a folder, a device, a pipe or a socket is refused.
// FileError "cannot write ROLE PATH: reason", with role naming the file ("the metrics file").
void ReplaceFile(const std::filesystem::path& path, std::string_view content, mode_t mode,
                 const std::string& role);

}  // namespace kv::rate
