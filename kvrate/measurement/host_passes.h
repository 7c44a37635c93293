// kvrate's passes on this machine: the test programs of a folder, found case-blind, opened at
// their first pass and run from that file on every pass without a shell (a program whose name
// names another file since, or that changed, is not run again), each copy in a folder of its own
// inside one private working folder, bound to its processor when pinned, with its standard error
// kept for the warning of a pass too short to time; and the machine over each pass, from /proc.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvrate/measurement/measure.h"
#include "kvrate/measurement/pass_conditions.h"
#include "passes/passes.h"
#include "pc/sys/program_file.h"
#include "pc/sys/working_folder.h"

namespace kv::rate {

class HostCopies : public MeasureHost {
 public:
  // The working folder with a folder for each of copies, copy i bound to processors[i] when
  // processors is not empty. Nothing, with the words that say where and why in *refusal,
  // when the folders cannot be made.
  static std::unique_ptr<HostCopies> Make(const std::string& programFolder, int copies,
                                          std::vector<int> processors, std::string* refusal);
  ~HostCopies() override;
  HostCopies(const HostCopies&) = delete;
  HostCopies& operator=(const HostCopies&) = delete;

  // Called while the programs run, after every change and at least every tenth of a second.
  void SetWhileWaiting(std::function<void()> whileWaiting) {
    whileWaiting_ = std::move(whileWaiting);
  }
  // Called as each pass starts: the other runs of kvrate and kvlite beside it, or none.
  void SetOtherRuns(std::function<std::optional<int>()> otherRuns) {
    otherRuns_ = std::move(otherRuns);
  }

  int Copies() const override { return static_cast<int>(folders_.size()); }
  std::vector<pc::CommandResult> RunCommands(const std::vector<std::string>& commandLines,
                                             double limitSeconds) override;
  std::optional<std::string> ReadResultFile(int copy, size_t maxBytes) override;
  void DeleteResultFile(int copy) override;
  std::optional<PassConditions> LastConditions() const override { return lastConditions_; }
  // The cause of a program that left no record, where the file system says it: "the working
  // folder PATH is full (No space left on device)" when the folder of copy (from 0) has
  // almost no room or no file left to give; else "".
  std::string FullFolder(int copy) const;

 private:
  HostCopies(std::string programFolder, std::unique_ptr<pc::sys::WorkingFolder> folder,
             std::vector<int> folders, std::vector<int> processors);

  std::string programFolder_;
  std::unique_ptr<pc::sys::WorkingFolder> folder_;
  std::vector<int> folders_;  // each copy's folder, a descriptor
  std::vector<int> processors_;
  // Each program as it was at its first pass, by its entry: every later pass runs that file,
  // or none when another file is at its name or it changed.
  std::map<std::string, pc::sys::ProgramFile> programFiles_;
  std::function<void()> whileWaiting_;
  std::function<std::optional<int>()> otherRuns_;
  OwnLoad ownLoad_;
  std::optional<PassConditions> lastConditions_;
};

}  // namespace kv::rate
