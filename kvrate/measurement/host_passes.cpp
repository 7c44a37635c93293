// The test programs run as kvrate's copies, each in its own folder of the working folder.
#include "kvrate/measurement/host_passes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "kvrate/record/run_record.h"
#include "passes/passes.h"
#include "pc/dos_names.h"
#include "pc/program_end.h"
#include "pc/sys/child_registry.h"
#include "pc/sys/children.h"
#include "pc/sys/clock.h"
#include "pc/sys/files.h"

namespace kv::rate {

// Every copy of a pass is a child that runs at once with the others: the registry of running
// children must hold them all, or a start fails.
static_assert(kMostCopiesPerRating <= pc::sys::kMostRunningChildren,
              "the child registry holds fewer children than the copies kvrate allows");

namespace {

// An exec that found no file: the program, gone since it was found, or, where it is still
// there, the loader it names, which this host lacks.
void ExplainNoFile(pc::CommandResult& result, const std::string& program,
                   const std::string& folder) {
  struct stat st {};
  if (stat(program.c_str(), &st) == 0) {
    result.systemError = ELIBACC;
    result.end.reason =
        "its loader is missing on this host (" + std::string(std::strerror(ENOENT)) + ")";
  } else {
    result.end.reason = "it is missing from " + folder;
  }
}

}  // namespace

std::unique_ptr<HostCopies> HostCopies::Make(const std::string& programFolder, int copies,
                                             std::vector<int> processors, std::string* refusal) {
  std::unique_ptr<pc::sys::WorkingFolder> folder = pc::sys::WorkingFolder::Make("kvrate", refusal);
  if (!folder) return nullptr;
  std::vector<int> folders;
  for (int copy = 1; copy <= copies; ++copy) {
    const std::string name = "copy" + std::to_string(copy);
    const int fd = folder->MakeSubfolder(name);
    if (fd < 0) {
      if (refusal)
        *refusal = "cannot make " + folder->Path() + "/" + name + ": " + std::strerror(errno);
      for (int f : folders) close(f);
      return nullptr;
    }
    folders.push_back(fd);
  }
  return std::unique_ptr<HostCopies>(
      new HostCopies(programFolder, std::move(folder), std::move(folders), std::move(processors)));
}

HostCopies::HostCopies(std::string programFolder, std::unique_ptr<pc::sys::WorkingFolder> folder,
                       std::vector<int> folders, std::vector<int> processors)
    : programFolder_(std::move(programFolder)),
      folder_(std::move(folder)),
      folders_(std::move(folders)),
      processors_(std::move(processors)) {}

HostCopies::~HostCopies() {
  // Runs before the members are destroyed, so the descriptors are closed while folder_ still
  // exists.
  for (int fd : folders_) close(fd);
}

std::vector<pc::CommandResult> HostCopies::RunCommands(const std::vector<std::string>& commandLines,
                                                       double limitSeconds) {
  std::vector<pc::CommandResult> results(commandLines.size());
  std::vector<pc::sys::ChildSpec> specs;
  std::vector<size_t> started;
  for (size_t copy = 0; copy < commandLines.size(); ++copy) {
    const pc::ParsedCommand command = pc::ParseCommandLine(commandLines[copy]);
    const std::optional<std::string> entry = pc::sys::FindProgram(programFolder_, command.program);
    if (!entry) {
      // There when the run began: it was removed or renamed since.
      results[copy].end.how = pc::ProgramEnd::How::kNotStarted;
      results[copy].systemError = ENOENT;
      results[copy].end.reason = "it is missing from " + programFolder_;
      continue;
    }
    pc::sys::ChildSpec spec;
    spec.program = programFolder_ + "/" + *entry;
    auto file = programFiles_.find(command.program);
    if (file == programFiles_.end()) {
      int error = 0;
      if (std::optional<pc::sys::ProgramFile> opened =
              pc::sys::ProgramFile::Open(programFolder_, *entry, &error))
        file = programFiles_.emplace(command.program, std::move(*opened)).first;
    } else if (const std::string changed = file->second.Path() != spec.program
                                               ? "another file answers to its name now"
                                               : file->second.Changed();
               !changed.empty()) {
      results[copy].end.how = pc::ProgramEnd::How::kReplaced;
      results[copy].end.reason = changed + " (" + spec.program + ")";
      continue;
    }
    if (file != programFiles_.end() && !file->second.IsScript())
      spec.programFile = file->second.Descriptor();
    spec.arguments = command.arguments;
    spec.folder = folders_.at(copy);
    // Standard output carries kvrate's answer alone: the programs' own goes to nul.
    spec.captureOutput = false;
    spec.captureErrors = true;
    if (copy < processors_.size()) spec.processor = processors_[copy];
    specs.push_back(std::move(spec));
    started.push_back(copy);
  }
  const std::optional<int> otherRuns = otherRuns_ ? otherRuns_() : std::nullopt;
  // The machine is read around the children, as close to their start and end as may be.
  const double startSeconds = static_cast<double>(pc::sys::MonotonicNs()) / 1e9;
  ownLoad_.Advance(startSeconds, 0);
  const std::optional<double> load =
      OneMinuteLoad(pc::sys::ReadWholeFile("/proc/loadavg", 4096).text);
  const double ownLoad = ownLoad_.Value();
  const std::map<int, ProcessorTicks> before =
      ReadProcessorTicks(pc::sys::ReadWholeFile("/proc/stat", 4 << 20).text);
  const uint64_t from = pc::sys::MonotonicNs();
  const std::vector<pc::CommandResult> ran =
      pc::sys::RunChildren(specs, limitSeconds, whileWaiting_);
  const uint64_t to = pc::sys::MonotonicNs();
  const std::map<int, ProcessorTicks> after =
      ReadProcessorTicks(pc::sys::ReadWholeFile("/proc/stat", 4 << 20).text);
  ownLoad_.Advance(static_cast<double>(to) / 1e9, static_cast<int>(specs.size()));
  double copySeconds = 0.0;
  for (const pc::CommandResult& r : ran)
    if (r.usage) copySeconds += r.usage->userSeconds + r.usage->systemSeconds;
  std::vector<int> bound;
  for (const pc::sys::ChildSpec& spec : specs)
    if (spec.processor >= 0) bound.push_back(spec.processor);
  lastConditions_ = ConditionsOver(before, after, static_cast<double>(to - from) / 1e9, bound,
                                   copySeconds, static_cast<double>(sysconf(_SC_CLK_TCK)));
  lastConditions_->loadAtStart = load;
  lastConditions_->otherRuns = otherRuns;
  if (load) lastConditions_->ownLoadAtStart = ownLoad;
  for (size_t i = 0; i < started.size(); ++i) {
    results[started[i]] = ran[i];
    if (ran[i].systemError == ENOENT)
      ExplainNoFile(results[started[i]], specs[i].program, programFolder_);
  }
  return results;
}

std::string HostCopies::FullFolder(int copy) const {
  struct statvfs room {};
  if (copy < 0 || copy >= Copies() || fstatvfs(folders_[copy], &room) != 0) return "";
  // A program that could not write its record has removed its file again: what it had freed
  // then is left, less than any result file needs with its folder's blocks.
  constexpr unsigned long long kLeast = 64 * 1024;
  const unsigned long long blocks = geteuid() == 0 ? room.f_bfree : room.f_bavail;
  const bool noRoom = blocks * room.f_frsize < kLeast;
  const bool noFile = room.f_files != 0 && room.f_favail == 0;
  if (!noRoom && !noFile) return "";
  return "the working folder " + folder_->Path() + " is full (" + std::strerror(ENOSPC) + ")";
}

std::optional<std::string> HostCopies::ReadResultFile(int copy, size_t maxBytes) {
  const int folder = folders_.at(copy);
  for (const std::string& entry :
       pc::MatchingDosNames(pc::sys::FolderEntries(folder), passes::kResultFile)) {
    // A match that cannot be read is passed over for the next spelling; none is returned only when
    // all have failed.
    if (auto content = pc::sys::ReadRegularFile(folder, entry, maxBytes)) return content;
  }
  return std::nullopt;
}

// Takes in every matching spelling, as ReadResultFile would accept any of them left from an
// earlier run.
void HostCopies::DeleteResultFile(int copy) {
  const int folder = folders_.at(copy);
  for (const std::string& entry :
       pc::MatchingDosNames(pc::sys::FolderEntries(folder), passes::kResultFile))
    unlinkat(folder, entry.c_str(), 0);
}

}  // namespace kv::rate
