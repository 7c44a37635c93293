// What a rating checks before its first pass: options, files to write, open files, programs.
#include "kvrate/cli/preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "pc/sys/file_limit.h"
#include "pc/sys/files.h"
#include "pc/sys/program_file.h"
#include "pc/sys/program_image.h"

namespace kv::rate {
namespace {

// A file that kvrate writes after the run must be in a folder it can write; found out
// before the passes, so that no rating is made for nothing.
// A history in a folder it cannot write is read-only, found when it is written (status 7);
// the metrics file must be writable.
void CheckFolderOf(const std::string& option, const std::string& file, bool writable = true) {
  std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (folder.empty()) folder = ".";
  struct stat info {};
  std::string why;
  if (stat(folder.c_str(), &info) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISDIR(info.st_mode)) {
    why = "not a folder";
  } else if (writable && access(folder.c_str(), W_OK | X_OK) != 0) {
    why = std::strerror(errno);
  }
  if (!why.empty())
    throw OptionError(option + " " + file + ": kvrate cannot write in the folder " +
                      folder.string() + ": " + why);
}

// Why kvrate does not write at path: a folder, a device, a pipe or a socket lies there
// (renamed over, a device node would be gone; as root, /dev/null too), or a link where a
// link is not followed; "" for a regular file or nothing yet.
std::string WhyNotWrittenAt(const std::string& path, bool linkReplaced) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "";
  if (S_ISREG(info.st_mode)) return "";
  if (S_ISLNK(info.st_mode)) return linkReplaced ? "" : "a link, which kvrate does not follow";
  if (S_ISDIR(info.st_mode)) return "a folder, not a file";
  return "not a file but a device, a pipe or a socket, which kvrate does not write";
}

// Every file kvrate writes after the run is one it may write, found out before the passes:
// the metrics file a name ending in .prom, and it and the history a regular file or nothing
// yet, in a folder that is there (the default history's folders are made when missing).
void CheckFilesToWrite(const CommandLine& line, const HistoryPlace& place) {
  if (!line.prom.empty()) {
    const std::string name = std::filesystem::path(line.prom).filename().string();
    constexpr std::string_view kEnd = ".prom";
    if (name.size() < kEnd.size() ||
        name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
      throw OptionError("--prom " + line.prom +
                        ": the name must end in .prom, the only files the collector reads");
    if (name.size() == kEnd.size())
      throw OptionError("--prom " + line.prom + ": the name needs a character before .prom");
    CheckFolderOf("--prom", line.prom);
    if (const std::string why = WhyNotWrittenAt(line.prom, true); !why.empty())
      throw OptionError("--prom " + line.prom + ": " + why);
  }
  if (line.noHistory || place.path.empty()) return;
  const std::string option = place.isDefault ? "the history" : "--db";
  const std::string path = place.path.string();
  std::error_code error;
  if (!place.isDefault || std::filesystem::is_directory(place.path.parent_path(), error))
    CheckFolderOf(option, path, false);
  if (const std::string why = WhyNotWrittenAt(path, false); !why.empty())
    throw OptionError(option + " " + path + ": " + why);
}

// The open files a run needs beside its copies, and for each copy while it runs (its folder
// and the pipe of its standard error); a generous count, so that no start fails for want of
// one.
constexpr uint64_t kOpenFilesBeside = 64;
constexpr uint64_t kOpenFilesPerCopy = 3;

// --copies within the open-file limit, raised to its hard limit first.
void CheckOpenFileLimit(int copies) {
  const uint64_t limit = pc::sys::RaiseOpenFileLimit();
  const uint64_t needed = kOpenFilesBeside + kOpenFilesPerCopy * static_cast<uint64_t>(copies);
  if (limit != 0 && limit < needed)
    throw OptionError("--copies " + std::to_string(copies) + ": the copies need about " +
                      std::to_string(needed) + " open files, and the open-file limit allows " +
                      std::to_string(limit) + " (ulimit -Hn)");
}

// What is wrong with a program file of the folder: "" when it is whole.
std::string DamageOf(const std::string& folder, const std::string& entry) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return "";
  std::string damage = pc::sys::ProgramDamage(dir, entry);
  close(dir);
  return damage;
}

// What is wrong with the kind of a whole program file: "" when it is an ELF program of the
// kind its test runs (the 32-bit one of this machine's 32-bit mode, the others of kvrate's
// own kind), or a script, whose interpreter decides; else what it is instead.
std::string WrongKind(const std::string& folder, const std::string& entry, bool is32) {
  const std::optional<pc::sys::ElfKind> needed = pc::sys::TestProgramKind(is32);
  int error = 0;
  const std::optional<pc::sys::ProgramFile> file =
      pc::sys::ProgramFile::Open(folder, entry, &error);
  if (!needed || !file || !file->Kind() || *file->Kind() == *needed) return "";
  return KindText(*file->Kind()) + ", not " + KindText(*needed) +
         (is32 ? " of this machine's 32-bit mode" : " as kvrate is");
}

}  // namespace

std::string MissingProgram(const std::string& folder, const passes::ProgramChoice& choice,
                           int16_t cpuClass, OnlyTest only) {
  std::vector<std::string> needed;
  if (only != OnlyTest::kVelo32) needed.push_back(choice.program16);
  if (only != OnlyTest::kVelo16 && passes::Is80386OrLater(cpuClass))
    needed.push_back(choice.program32);
  struct stat info {};
  if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return "the test programs' folder " + (folder.empty() ? std::string("of kvrate") : folder) +
           " is not there";
  using Problem = pc::sys::ProgramCheck::Problem;
  for (const std::string& program : needed) {
    const bool is32 = program == choice.program32;
    const pc::sys::ProgramCheck check = pc::sys::CheckProgram(folder, program);
    const std::string named = "the test program " + check.entry + " in " + folder;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", check.mode);
    struct statvfs mount {};
    switch (check.problem) {
      case Problem::kNone:
        if (const std::string damage = DamageOf(folder, check.entry); !damage.empty())
          return named + " is damaged: " + damage + "; install it again";
        if (const std::string wrong = WrongKind(folder, check.entry, is32); !wrong.empty())
          return named + " is " + wrong + ": it is not the program of " +
                 (is32 ? "VELO*32" : "VELO*16") + "; install it again";
        break;
      case Problem::kMissing:
        return "the test program " + program + " is missing from " + folder;
      case Problem::kNotRegular:
        return named + " is not a regular file (a link, a folder or a device), which kvrate " +
               "does not run";
      case Problem::kNotExecutable:
        // Its mode lets it run, but the file system it lies on does not.
        if ((check.mode & 0111) != 0 && statvfs(folder.c_str(), &mount) == 0 &&
            (mount.f_flag & ST_NOEXEC) != 0)
          return named + " cannot be run: the folder is on a file system mounted noexec, where " +
                 "no program runs; give --programs a folder on another file system";
        return named + " cannot be run: it is " +
               (check.readable ? "not executable" : "neither readable nor executable") + " (mode " +
               mode + ")";
    }
  }
  return "";
}

void CheckBeforeRating(const CommandLine& line, const HistoryPlace& place, const HostFacts& host,
                       RunOptions& options) {
  ResolveForHost(options, host);
  CheckFilesToWrite(line, place);
  CheckOpenFileLimit(options.copies);
}

}  // namespace kv::rate
