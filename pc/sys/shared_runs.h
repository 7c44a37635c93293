// What the runs of kvrate and kvlite on one machine know of each other, whatever user runs
// them and in whatever PID namespace: while it measures, each run holds the lock of a file of
// its own in a folder that every user's runs share, and each processor a run binds its
// programs to is taken by the lock of that processor's file. A lock goes with its run however
// the run ends, so a file whose lock can be taken is a run's that is gone.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pc::sys {

// The folder every user's runs share: /run/lock, else /tmp, where it is a folder of root's
// that every user may write and only a file's owner remove from (mode 1777); "" where neither
// is.
std::string SharedRunFolder();

// This run, as the others see it while it lives.
class RunPresence {
 public:
  // Enters the run of program ("kvrate", "kvlite"); none where the shared folder takes no file.
  static std::unique_ptr<RunPresence> Enter(const std::string& program);
  ~RunPresence();
  RunPresence(const RunPresence&) = delete;
  RunPresence& operator=(const RunPresence&) = delete;
  const std::string& Path() const { return path_; }

 private:
  RunPresence(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// The other live runs of the machine now, by their program's name ({"kvrate", 2}); own, this
// run's presence, is not counted. The files of runs that are gone and were this user's are
// removed on the way; a file still being entered (young and empty) is neither.
std::map<std::string, int> OtherRuns(const RunPresence* own);

// A processor taken for this run, until the claim goes.
class ProcessorClaim {
 public:
  // The claim of processor; none while another live run holds it, or where its file cannot
  // be had.
  static std::optional<ProcessorClaim> Take(int processor);
  ProcessorClaim(ProcessorClaim&& other) noexcept;
  ProcessorClaim& operator=(ProcessorClaim&& other) noexcept;
  ProcessorClaim(const ProcessorClaim&) = delete;
  ProcessorClaim& operator=(const ProcessorClaim&) = delete;
  ~ProcessorClaim();
  int Processor() const { return processor_; }

 private:
  ProcessorClaim(int fd, int processor) : fd_(fd), processor_(processor) {}
  int fd_;
  int processor_;
};

}  // namespace pc::sys
