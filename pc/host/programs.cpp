// The host face's command interpreter: the programs it starts run from the program folder
// in the private working folder, each from the file it was checked in, and the keyboard is
// served while it waits for them.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/host/machine.h"
#include "pc/host/terminal.h"
#include "pc/sys/children.h"
#include "pc/sys/clock.h"
#include "pc/sys/program_image.h"

namespace pc {
// --- the host face's command interpreter ---

sys::WorkingFolder* HostMachine::Folder() {
  if (!folder_ && folderRefusal_.empty())
    folder_ = sys::WorkingFolder::Make("kvlite", &folderRefusal_);
  return folder_.get();
}

const sys::ProgramFile* HostMachine::KeptProgramFile(const std::string& entry) {
  auto file = programFiles_.find(entry);
  if (file == programFiles_.end()) {
    int error = 0;
    std::optional<sys::ProgramFile> opened = sys::ProgramFile::Open(programFolder_, entry, &error);
    if (!opened) return nullptr;
    file = programFiles_.emplace(entry, std::move(*opened)).first;
  }
  return &file->second;
}

std::optional<ProgramFault> HostMachine::EntryFault(const std::string& entry, ProgramKind kind) {
  const sys::ProgramFile* file = KeptProgramFile(entry);
  if (!file) return std::nullopt;
  ProgramFault fault;
  fault.test = kind;
  fault.is = sys::ProgramFileDamage(file->Descriptor());
  if (!fault.is.empty()) return fault;
  const std::optional<sys::ElfKind> needed =
      sys::TestProgramKind(kind == ProgramKind::kThirtyTwoBit);
  if (!needed || !file->Kind() || *file->Kind() == *needed) return std::nullopt;
  fault.what = ProgramFault::What::kWrongKind;
  fault.is = sys::KindText(*file->Kind());
  fault.needed = sys::KindText(*needed);
  return fault;
}

bool HostMachine::StartProgram(const std::string& entry, const std::vector<std::string>& arguments,
                               bool toNul, CommandResult& result) {
  sys::WorkingFolder* folder = Folder();
  if (!folder) {
    result.end.how = ProgramEnd::How::kNotStarted;
    result.end.reason = "no working folder: " + folderRefusal_;
    return false;
  }
  sys::ChildSpec spec;
  spec.program = programFolder_ + "/" + entry;
  // A file kept from before must still be at its name, unchanged; one opened now is as it is.
  const bool kept = programFiles_.count(entry) != 0;
  const sys::ProgramFile* file = KeptProgramFile(entry);
  if (const std::string changed = kept ? file->Changed() : ""; !changed.empty()) {
    result.end.how = ProgramEnd::How::kReplaced;
    result.end.reason = changed;
    return false;
  }
  if (file && file->RunsFromDescriptor()) spec.programFile = file->Descriptor();
  spec.arguments = arguments;
  spec.folder = folder->Descriptor();
  spec.captureOutput = !toNul;
  // What a test program says on standard error sizes a calibration run again.
  spec.captureErrors = true;
  presence_ = sys::RunPresence::Enter("kvlite");
  if (int error = child_.Start(spec); error != 0) {
    presence_.reset();
    sys::DescribeStartFailure(error, result, spec.program);
    return false;
  }
  return true;
}

bool HostMachine::AwaitProgram(uint64_t ns, CommandResult& result) {
  sys::Child* children[] = {&child_};
  // The terminal is served while the program runs: keys, a resize, Ctrl-Z, a key sequence
  // whose delay runs out.
  if (const std::optional<uint64_t> sequence = terminal_->InputDeadline()) {
    const uint64_t now = sys::MonotonicNs();
    ns = std::min(ns, *sequence > now ? *sequence - now : 0);
  }
  sys::AwaitChildren(children, ns, terminal_->Started() ? terminal_->WaitFd() : -1);
  DrainInput(true);
  if (!child_.Ended()) return false;
  presence_.reset();
  result.end = child_.End();
  result.output = child_.TakeOutput();
  result.errors = child_.TakeErrors();
  // What the system saw of the run, by which the passes judge the rate it left.
  result.usage = child_.Usage();
  return true;
}

void HostMachine::EndProgram(CommandResult& result) {
  child_.Kill();
  presence_.reset();
  result.end = child_.End();
  result.output = child_.TakeOutput();
  result.errors = child_.TakeErrors();
}

}  // namespace pc
