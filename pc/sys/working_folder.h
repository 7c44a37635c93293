// The private folder a run's test programs work in: made new for the user alone, removed
// with everything in it on every way out, and the folders of runs that were killed swept away
// by the next run.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace pc::sys {

// A folder private to the user: made new by mkdtemp under $TMPDIR, or under /tmp where
// TMPDIR is unset or empty (a TMPDIR that is relative, missing or no folder is refused, never
// passed over for /tmp), mode 0700, checked to be the user's own directory, used through its
// descriptor, and removed with everything in it when the object goes and on every way out
// that the exit handlers take. The run holds a lock on it as long as it lives, which the
// kernel lets go however the run ends, so that the next run removes the folder of a run that
// was killed (SIGKILL) and could not remove its own, and never one of a live run, whatever
// process id namespace either runs in; folders of other users are left alone, and so are the
// folders of builds that judged a folder by the process id in its name (PREFIX.PID-START.X),
// whose live runs hold no lock. Its name holds the process id and start time of the run that
// made it, for whoever looks.
class WorkingFolder {
 public:
  // prefix starts the folder's name ("kvlite" gives kvlite-run.PID-START.XXXXXX); the
  // folders of this user with that prefix that no live run holds are removed first. Nothing when no
  // folder could be made, with *refusal the words that say where it was to be and why not: "cannot
  // make one in /tmp (TMPDIR is unset): Read-only file system", "TMPDIR=tmp is not an
  // absolute path".
  static std::unique_ptr<WorkingFolder> Make(const std::string& prefix, std::string* refusal);
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }
  // A new folder inside this one (mode 0700), opened; -1 with errno set when it fails. The
  // caller closes the descriptor; the folder goes with this one.
  int MakeSubfolder(const std::string& name) const;

 private:
  WorkingFolder(std::string path, int fd, int slot)
      : path_(std::move(path)), fd_(fd), slot_(slot) {}
  std::string path_;
  int fd_;
  int slot_;
};

}  // namespace pc::sys
