// The test programs run as kvrate's copies, each in its own folder of the working folder.
#include "kvrate/host_passes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "passes/passes.h"
#include "pc/machine.h"

namespace kv::rate {

namespace {

// The entries of a folder by descriptor, without "." and "..".
std::vector<std::string> EntriesOf(int folder) {
  std::vector<std::string> names;
  // closedir also closes the descriptor it works on, so it gets a duplicate and the caller's stays
  // open.
  const int fd = dup(folder);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    // When fdopendir fails it has not taken over the descriptor, which must then be closed here.
    close(fd);
    return names;
  }
  // A duplicate shares its read position with the original, so an earlier listing has left it at
  // the end. Without this a second call on the same folder would find nothing.
  rewinddir(dir);
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// The entries that match a DOS name case-blind, the exact spelling first.
std::vector<std::string> Matching(const std::vector<std::string>& entries,
                                  const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& entry : entries) {
    if (entry == name) {
      // Callers try the entries in order, so putting the exact name in front makes "kv1.exe" win
      // over "KV1.EXE" when that is the name asked for.
      found.insert(found.begin(), entry);
    } else if (pc::SameDosName(entry, name)) {
      found.push_back(entry);
    }
  }
  return found;
}

// A regular file of a folder, opened without following a link and without waiting on a
// device or pipe; -1 for anything else.
int OpenRegularFile(int folder, const std::string& entry) {
  const int fd =
      openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  // The check is made on the open descriptor, so it holds for the very file that was opened,
  // whatever happens to the name.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Gives the entry as the folder spells it, not as it was asked for. None when the folder cannot be
// opened or no match opens as a regular file.
std::optional<std::string> FindProgram(const std::string& folder, const std::string& name) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  std::optional<std::string> program;
  for (const std::string& entry : Matching(EntriesOf(dir), name)) {
    const int fd = OpenRegularFile(dir, entry);
    if (fd < 0) continue;
    // Opening was only the test; the caller gets the name and no descriptor.
    close(fd);
    program = entry;
    break;
  }
  close(dir);
  return program;
}

std::unique_ptr<HostCopies> HostCopies::Make(const std::string& programFolder, int copies,
                                             std::vector<int> processors, int* error) {
  std::unique_ptr<pc::host::WorkingFolder> folder = pc::host::WorkingFolder::Make("kvrate", error);
  if (!folder) return nullptr;
  std::vector<int> folders;
  // Folder names count from 1 but the vector from 0, so copy 0 of the other methods works in
  // "copy1".
  for (int copy = 1; copy <= copies; ++copy) {
    const int fd = folder->MakeSubfolder("copy" + std::to_string(copy));
    if (fd < 0) {
      // errno is taken before the close calls, which may change it.
      if (error) *error = errno;
      for (int f : folders) close(f);
      return nullptr;
    }
    folders.push_back(fd);
  }
  // The descriptors now belong to the object; its destructor closes them.
  return std::unique_ptr<HostCopies>(
      new HostCopies(programFolder, std::move(folder), std::move(folders), std::move(processors)));
}

HostCopies::HostCopies(std::string programFolder, std::unique_ptr<pc::host::WorkingFolder> folder,
                       std::vector<int> folders, std::vector<int> processors)
    : programFolder_(std::move(programFolder)),
      folder_(std::move(folder)),
      folders_(std::move(folders)),
      processors_(std::move(processors)) {}

HostCopies::~HostCopies() {
  // This body runs before the members are destroyed, so the descriptors are closed before folder_
  // goes.
  for (int fd : folders_) close(fd);
}

std::vector<pc::CommandResult> HostCopies::RunCommands(const std::vector<std::string>& commandLines,
                                                       double limitSeconds) {
  // One result for each command line, in its order, also for those that never start.
  std::vector<pc::CommandResult> results(commandLines.size());
  std::vector<pc::host::ChildSpec> specs;
  // The command line behind each spec. If the second of three is not found, started is {0, 2} and
  // ran[1] goes to results[2].
  std::vector<size_t> started;
  for (size_t copy = 0; copy < commandLines.size(); ++copy) {
    const pc::ParsedCommand command = pc::ParseCommandLine(commandLines[copy]);
    const std::optional<std::string> entry = FindProgram(programFolder_, command.program);
    if (!entry) {
      results[copy].end.how = pc::ProgramEnd::How::kNotStarted;
      results[copy].end.reason = "Bad command or file name";
      continue;
    }
    pc::host::ChildSpec spec;
    spec.program = programFolder_ + "/" + *entry;
    spec.arguments = command.arguments;
    // at throws if there are more command lines than folders made.
    spec.folder = folders_.at(copy);
    // Standard output carries kvrate's answer alone: the programs' own goes to nul.
    spec.captureOutput = false;
    spec.captureErrors = true;
    // Copies beyond the end of processors_ keep the spec's default.
    if (copy < processors_.size()) spec.processor = processors_[copy];
    specs.push_back(std::move(spec));
    started.push_back(copy);
  }
  const std::vector<pc::CommandResult> ran =
      pc::host::RunChildren(specs, limitSeconds, whileWaiting_);
  for (size_t i = 0; i < started.size(); ++i) results[started[i]] = ran[i];
  return results;
}

// An empty file gives an empty string, while none means that no matching regular file could be
// opened. Longer content is cut at maxBytes.
std::optional<std::string> HostCopies::ReadResultFile(int copy, size_t maxBytes) {
  const int folder = folders_.at(copy);
  for (const std::string& entry : Matching(EntriesOf(folder), passes::kResultFile)) {
    const int fd = OpenRegularFile(folder, entry);
    if (fd < 0) continue;
    std::string content;
    char buffer[256];
    while (content.size() < maxBytes) {
      // Never asks for more than is left: with maxBytes 300 the first read is for up to 256 bytes,
      // and after a full one the next is for 44.
      const ssize_t n = read(fd, buffer, std::min(sizeof buffer, maxBytes - content.size()));
      if (n < 0 && errno == EINTR) continue;
      // The end of the file and a read error both stop here, and what was read until then is
      // returned.
      if (n <= 0) break;
      content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
  }
  return std::nullopt;
}

void HostCopies::DeleteResultFile(int copy) {
  const int folder = folders_.at(copy);
  // Goes through every spelling that matches, since ReadResultFile would accept any of them and
  // could take an old result for a new one.
  for (const std::string& entry : Matching(EntriesOf(folder), passes::kResultFile))
    unlinkat(folder, entry.c_str(), 0);
}

}  // namespace kv::rate
