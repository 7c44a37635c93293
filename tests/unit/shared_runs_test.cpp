// The files by which the runs sharing a machine know of each other, in the folder they share:
// a live run's counted, a gone run's removed, and one still being entered left alone.
#include "pc/sys/shared_runs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// A file of the shared folder as a run leaves it: empty while it is being entered, its
// program's name once it was entered; no lock on it.
std::string RunFile(const std::string& folder, const std::string& tag, const std::string& text) {
  const std::string path = folder + "/kirvello-run.test" + std::to_string(getpid()) + tag;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
  EXPECT_GE(fd, 0) << path;
  if (fd >= 0) {
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  return path;
}

// A live run is counted by the others and not by itself, and its file goes with it; a file
// whose lock can be taken is a gone run's and is removed by the next look; an empty file that
// young is a run's between making its file and locking it, which is neither counted nor
// removed, so that the run's lock is not taken from under it.
TEST(SharedRuns, LiveRunsAreCountedGoneOnesRemovedAndOneBeingEnteredLeftAlone) {
  const std::string folder = pc::sys::SharedRunFolder();
  if (folder.empty()) GTEST_SKIP() << "no folder every user's runs share (/run/lock, /tmp)";
  std::unique_ptr<pc::sys::RunPresence> run = pc::sys::RunPresence::Enter("kvtest");
  ASSERT_TRUE(run);
  const std::string own = run->Path();
  const std::string entering = RunFile(folder, "entering", "");
  const std::string gone = RunFile(folder, "gone", "kvtest\n");
  std::map<std::string, int> others = pc::sys::OtherRuns(nullptr);
  EXPECT_EQ(others["kvtest"], 1);
  EXPECT_TRUE(fs::exists(entering)) << "a run is entering it";
  EXPECT_FALSE(fs::exists(gone)) << "its run is gone";
  EXPECT_EQ(pc::sys::OtherRuns(run.get()).count("kvtest"), 0u);
  run.reset();
  EXPECT_FALSE(fs::exists(own));
  fs::remove(entering);
}

}  // namespace
