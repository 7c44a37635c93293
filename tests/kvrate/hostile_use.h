// What the tests of kvrate used carelessly or with hostile intent share: fake test programs
// that print a fixed rate after as long a wait as it claims, written as shell scripts into a
// sandbox's files folder, the run of VELO*16 alone with them, and the checks that a run left
// nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/kvrate/kvrate_process.h"
#include "tests/kvrate/sample_run.h"
#include "tests/kvrate/sql_file.h"

namespace kvrate_test {

// The fakes' one rating; whether their short pass had its processor is the machine's.
inline bool FakeRating(const std::string& out) {
  return std::regex_match(out, std::regex("VELO\\*16 56915\\.2 MIPS(; 1 of 1 pass disturbed)?\n"));
}

// The fakes' rate, written after as long a wait as their loops take at it.
inline const std::string kRate =
    TakesItsTime("100000000.000000") + "printf 100000000.000000 > \"$R\"\n";

// A fake test program in the files folder: a shell script with R the result file's name and
// LOG a log in the files folder.
inline void Fake(const Sandbox& box, const std::string& name, const std::string& body) {
  WriteProgram(box.files.File(name),
               "#!/bin/sh\nR='KV&&VVVQ.$$$'\nLOG='" + box.files.File("log") + "'\n" + body);
}

// The options of a run of VELO*16 alone with the fakes of the files folder.
inline std::vector<std::string> WithFakes(const Sandbox& box, std::vector<std::string> args = {}) {
  for (const std::string& a :
       {std::string("--only"), std::string("16"), std::string("--programs"), box.files.path()})
    args.push_back(a);
  return args;
}

inline std::vector<std::string> Logged(const Sandbox& box) {
  return Lines(kv::probe::ReadFile(box.files.File("log")).value_or(""));
}

// Nothing of a run left in the sandbox: no working folder, no file in the current folder.
inline void ExpectNothingLeft(const Sandbox& box) {
  EXPECT_EQ(Sandbox::EntriesOf(box.tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(Sandbox::EntriesOf(box.cwd.path()), std::vector<std::string>{});
}

inline int64_t RunsIn(const std::string& db) {
  SqlFile file(db);
  return file.Integer("SELECT count(*) FROM runs");
}

inline std::string Tool(const std::string& name) {
  return kv::probe::FindOnPath(name).value_or("");
}

// A shell script run in a mount namespace of its own (unshare --map-root-user --mount), as
// root there, where it may mount a small tmpfs on the files folder's "disk" (made here), with
// DISK, KVRATE (the built kvrate), BIN (its folder) and OUT (the files folder) in its
// environment and args as its "$@". nullopt where this host gives no such namespace (a
// container that forbids it, or no unshare), for the test to skip by name. The script ends
// with status 99 where its mount fails.
inline std::optional<Ended> RunInMountNamespace(const Sandbox& box, const std::string& script,
                                                const std::vector<std::string>& args = {}) {
  const std::string unshare = Tool("unshare");
  if (unshare.empty()) return std::nullopt;
  const std::string disk = box.files.File("disk");
  std::filesystem::create_directory(disk);
  const std::string bin = KvratePath().substr(0, KvratePath().rfind('/'));
  Launch launch{
      {"--map-root-user", "--mount", "/bin/sh", "-c", script, "sh"},
      {{"DISK", disk}, {"KVRATE", KvratePath()}, {"BIN", bin}, {"OUT", box.files.path()}}};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.program = unshare;
  const Ended e = RunKvrate(box, launch);
  if (e.status == 99 || (e.status == 1 && e.err.rfind("unshare", 0) == 0)) return std::nullopt;
  return e;
}

}  // namespace kvrate_test
