// The result file: the record is written to a new temporary file in the current folder and
// renamed onto the result name once it is complete, so that a reader sees the whole record or
// none, and a link or other file at the name is replaced, never followed or truncated.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace kv {

inline constexpr char kResultFile[] = "KV&&VVVQ.$$$";

class ResultFile {
 public:
  ResultFile() = default;
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;
  ~ResultFile() { Discard(); }

  // Creates the temporary file, before anything is measured; false when no record could be
  // placed: the folder takes no new file, or a folder holds the result name.
  bool Create() {
    struct stat st;
    if (lstat(kResultFile, &st) == 0 && S_ISDIR(st.st_mode)) return false;
    std::strcpy(name_, kTemplate);
    // Created exclusively, so an existing name, a link included, is never opened.
    const int fd = mkstemp(name_);
    if (fd < 0) return false;
    // The mode of any new file of the user, as an ordinary create gives it.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0 || (file_ = fdopen(fd, "w+")) == nullptr) {
      close(fd);
      unlink(name_);
      return false;
    }
    return true;
  }

  // Writes the record, the rate with "%f" and no line end, and renames the file onto the
  // result name; false when any step fails, and then the temporary file is gone.
  bool Place(double rate) {
    const bool written = std::fprintf(file_, "%f", rate) >= 0 && std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (written && closed && std::rename(name_, kResultFile) == 0) {
      name_[0] = 0;
      return true;
    }
    Discard();
    return false;
  }

  // Renames the file onto the result name with no record in it, for a measurement that gave no
  // rate; false when that fails, and then the temporary file is gone.
  bool PlaceEmpty() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (closed && std::rename(name_, kResultFile) == 0) {
      name_[0] = 0;
      return true;
    }
    Discard();
    return false;
  }

  // Removes the temporary file, when no record is to be placed.
  void Discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (name_[0] != 0) unlink(name_);
    name_[0] = 0;
  }

 private:
  static constexpr char kTemplate[] = "KV&&VVVQ.$$$.XXXXXX";
  char name_[sizeof kTemplate] = {};
  std::FILE* file_ = nullptr;
};

}  // namespace kv
