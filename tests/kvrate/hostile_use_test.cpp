// The built kvrate used as a careless or a hostile local user would, with fake test programs
// and files made in each test: text that is not UTF-8, records and JSON files no kvrate
// writes, FIFOs, devices and sockets where it reads or writes, an answer that cannot be
// written, a file-size limit, the open-file and process limits, signals during a pass, a
// kill -9, what a program leaves in its folder, programs that cannot be run, and a history
// that others may write. None of them measures the machine: the fakes print a fixed rate.
#include "tests/kvrate/hostile_use.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "pc/sys/processor.h"

namespace {

using namespace kvrate_test;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A run of kvrate as the sandbox runs it, with standard output on the descriptor out, which
// the run takes, or closed (-1).
Ended RunWithOutput(const Sandbox& box, const std::vector<std::string>& args, int out) {
  kvchild::Command command;
  command.argv = {kvrate_test::KvratePath()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  if (out < 0) {
    // Closed by the shell that becomes kvrate, as `kvrate >&-` leaves it.
    command.argv.insert(command.argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-"});
  } else {
    command.out = kvchild::Stream::Descriptor(out);
  }
  command.dir = box.cwd.path();
  command.env = {{"NO_COLOR", std::nullopt},
                 {"TMPDIR", box.tmp.path()},
                 {"HOME", box.home.path()},
                 {"XDG_DATA_HOME", box.home.File("data")}};
  command.timeoutSeconds = 120;
  const Ended ended = kvchild::Run(command);
  if (out >= 0) close(out);
  EXPECT_FALSE(ended.timedOut);
  return ended;
}

// --- text and records from outside ---

TEST(KvrateHostileUse, AWarningNotUtf8WithEscapesIsRecordedAndShownEscaped) {
  Sandbox box;
  Fake(box, "kv1.exe",
       std::string(kRate) + "printf 'KV1.EXE: warning \\377 \\033[2J\\033]0;owned\\007\\n' >&2\n");
  const std::string prom = box.files.File("kirvello.prom");
  const Ended j = RunKvrate(box, {WithFakes(box, {"--json", "--prom", prom})});
  ASSERT_EQ(j.status, 0) << j.err;
  const json record = kvrate_test::ParsedJson(j.out);
  EXPECT_EQ(record["tests"]["velo16"]["ratings"][0]["copies"][0]["warning"],
            "KV1.EXE: warning " + kReplacement + " \x1b[2J\x1b]0;owned\x07");
  EXPECT_TRUE(fs::exists(prom)) << "the metrics file is written";
  const Ended listed = RunKvrate(box, {{"history", "--json"}});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(kvrate_test::ParsedJson(listed.out)["runs"].size(), 1u) << "the run is recorded";

  const Ended text = RunKvrate(box, {WithFakes(box, {"--no-history"})});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_FALSE(Has(text.out, "\x1b")) << text.out;
  EXPECT_TRUE(Has(text.out, "kv1.exe warned: KV1.EXE: warning " + kReplacement +
                                " \\x1b[2J\\x1b]0;owned\\x07\n"))
      << text.out;
  const Ended csv = RunKvrate(box, {WithFakes(box, {"--no-history", "--csv"})});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_FALSE(Has(csv.out, "\xFF"));
  EXPECT_TRUE(Has(csv.out, "KV1.EXE: warning " + kReplacement));
  ExpectNothingLeft(box);
}

TEST(KvrateHostileUse, AHostNameNotUtf8IsRecordedAndReported) {
  const std::string unshare = Tool("unshare");
  if (geteuid() != 0 || unshare.empty())
    GTEST_SKIP() << "a host name of its own needs root and unshare (a UTS namespace)";
  Sandbox box;
  Fake(box, "kv1.exe", kRate);
  // The kernel takes any bytes; the hostname tool would refuse them.
  std::string line = "printf 'b\\351nch7' > /proc/sys/kernel/hostname && exec \"$0\"";
  for (const std::string& word : WithFakes(box, {"--json"})) line += " '" + word + "'";
  Launch launch{{"--uts", "sh", "-c", line, kvrate_test::KvratePath()}};
  launch.program = unshare;
  const Ended e = RunKvrate(box, launch);
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(kvrate_test::ParsedJson(e.out)["host"]["host_name"], "b" + kReplacement + "nch7");
  const Ended listed = RunKvrate(box, {{"history"}});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(Has(listed.out, "  b" + kReplacement + "nch7  ")) << listed.out;
}

// A label is stored as it is given and found by its bytes: one that is not UTF-8 is refused,
// before any pass, rather than stored altered and never found again.
TEST(KvrateHostileUse, ALabelNotUtf8IsRefusedWithTheOptionNamed) {
  Sandbox box;
  Fake(box, "kv1.exe", std::string("echo run >> \"$LOG\"\n") + kRate);
  const std::string db = box.files.File("history.db");
  for (const auto& [option, word] :
       {std::pair<std::string, std::string>{"--label", "host=caf\xE9"},
        std::pair<std::string, std::string>{"--baseline", "label:host=caf\xE9"}}) {
    SCOPED_TRACE(option);
    const Ended e = RunKvrate(box, {WithFakes(box, {option, word, "--db", db})});
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.err, "kvrate: " + option + (option == "--label" ? "" : " label:") +
                         " takes UTF-8 text, which host=caf\\xe9 is not\n");
  }
  EXPECT_EQ(Logged(box), std::vector<std::string>{}) << "no pass ran";
  EXPECT_FALSE(fs::exists(db));
  ExpectNothingLeft(box);
}

TEST(KvrateHostileUse, ARecordNoMachineReachesIsNotARate) {
  Sandbox box;
  Fake(box, "kv1.exe", "printf 1" + std::string(44, '0') + ".000000 > \"$R\"\n");
  const std::string db = box.files.File("history.db");
  const Ended e = RunKvrate(box, {WithFakes(box, {"--db", db})});
  EXPECT_EQ(e.status, 4);
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err, "kvrate: kv1.exe left a record that is not a rate in the VELO*16 calibration\n");
  EXPECT_FALSE(fs::exists(db)) << "nothing is recorded";
  ExpectNothingLeft(box);
}

struct CompareRefusal {
  const char* name;
  std::string file;     // in the files folder
  std::string message;  // after "kvrate: "
};

// Files that kvrate never writes, given to compare and --baseline: refused at once with
// status 2, never waited on, never past the reader.
TEST(KvrateHostileUse, CompareAndBaselineRefuseFilesKvrateNeverWritesWithStatus2) {
  Sandbox box;
  Fake(box, "kv1.exe", kRate);
  const Ended made = RunKvrate(box, {WithFakes(box, {"--json", "--no-history"})});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string good = box.files.File("good.json");
  kv::probe::WriteFile(good, made.out);
  json record = kvrate_test::ParsedJson(made.out);
  ASSERT_EQ(mkfifo(box.files.File("fifo.json").c_str(), 0600), 0);
  fs::create_directory(box.files.File("folder.json"));
  kv::probe::WriteFile(
      box.files.File("huge.json"),
      std::regex_replace(made.out, std::regex("\"mips\": [0-9.]+"), "\"mips\": 1e999",
                         std::regex_constants::format_first_only));
  json many = record;
  while (many["tests"]["velo16"]["ratings"].size() <= 1000)
    many["tests"]["velo16"]["ratings"].push_back(record["tests"]["velo16"]["ratings"][0]);
  kv::probe::WriteFile(box.files.File("many.json"), many.dump());
  json forged = record;
  forged["tests"]["velo16"]["ratings"][0]["mips"] = 99999.0;
  forged["tests"]["velo16"]["ratings"][0]["copies"][0]["mips"] = 99999.0;
  kv::probe::WriteFile(box.files.File("forged.json"), forged.dump());
  kv::probe::WriteFile(box.files.File("twice.json"),
                       std::regex_replace(made.out, std::regex("\"mips\": ([0-9.]+)"),
                                          "\"mips\": $1, \"mips\": 99999.9",
                                          std::regex_constants::format_first_only));
  // A name with a line end and an escape in it, shown on the one error line as escapes.
  kv::probe::WriteFile(box.files.File("a\nb\x1b[2J.json"), "[]");

  const std::vector<CompareRefusal> cases = {
      {"a FIFO", "fifo.json", "cannot read the run FILE: not a file"},
      {"a folder", "folder.json", "cannot read the run FILE: not a file"},
      {"a number beyond a double", "huge.json",
       "FILE is not a run that kvrate --json wrote: a number out of range: number overflow "
       "parsing '1e999'"},
      {"more ratings than kvrate makes", "many.json",
       "FILE is not a run that kvrate --json wrote: tests.velo16.ratings holds 1001 ratings, "
       "more than the 1000 kvrate makes of a test"},
      {"MIPS that are not the rate's", "forged.json",
       "FILE is not a run that kvrate --json wrote: tests.velo16.ratings[0].copies[0].mips is "
       "not its dhrystones_per_second / 1757"},
      {"a key given twice", "twice.json",
       "FILE is not a run that kvrate --json wrote: tests.velo16.ratings[].mips is given twice, "
       "which kvrate never writes"},
      {"a name with a line end", "a\nb\x1b[2J.json",
       "FILE is not a run that kvrate --json wrote: the record is not an object"},
  };
  for (const CompareRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = box.files.File(c.file);
    std::string shown;
    for (const char ch : file)
      shown += ch == '\n' ? "\\x0a" : ch == '\x1b' ? "\\x1b" : std::string(1, ch);
    const std::string message =
        "kvrate: " + std::regex_replace(c.message, std::regex("FILE"), shown) + "\n";
    const Ended compared = RunKvrate(box, {{"compare", file, good}}, 60);
    EXPECT_EQ(compared.status, 2);
    EXPECT_EQ(compared.err, message);
    EXPECT_EQ(compared.out, "");
    const Ended baseline =
        RunKvrate(box, {WithFakes(box, {"--baseline", file, "--no-history"})}, 60);
    EXPECT_EQ(baseline.status, 2);
    EXPECT_EQ(baseline.err, message);
  }
  EXPECT_EQ(RunKvrate(box, {{"compare", good, good}}).status, 0);
  ExpectNothingLeft(box);
}

TEST(KvrateHostileUse, AHistoryWithARunThatDoesNotReadListsTheOthersAndNamesIt) {
  Sandbox box;
  Fake(box, "kv1.exe", kRate);
  const std::string db = box.files.File("history.db");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(RunKvrate(box, {WithFakes(box, {"--db", db})}).status, 0);
  {
    kvrate_test::SqlFile file(db);
    file.Run(
        "UPDATE runs SET record = replace(record, '\"mips\": 56915.195', '\"mips\": null') "
        "WHERE id = 1");
  }
  const std::string why =
      "run 1 of the history cannot be read: tests.velo16.ratings[0].copies[0].mips is not a "
      "number";
  const Ended listed = RunKvrate(box, {{"history", "--db", db}});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "kvrate: " + why + "; it is left out\n");
  const std::vector<std::string> rows = kvrate_test::Lines(listed.out);
  ASSERT_EQ(rows.size(), 2u) << listed.out;
  EXPECT_EQ(rows[1].rfind(" 2  ", 0), 0u) << rows[1];
  const Ended compared = RunKvrate(box, {{"compare", "--db", db, "1", "2"}});
  EXPECT_EQ(compared.status, 2);
  EXPECT_EQ(compared.err, "kvrate: " + why + "\n");
}

// --- the test pass, the answer and the files kvrate writes ---

TEST(KvrateHostileUse, ATestPassBeyondTheLargestCountIsHeldThereAndSaid) {
  Sandbox box;
  // A rate at which the most loops take a fiftieth of a second.
  Fake(box, "kv1.exe",
       "echo \"$1\" >> \"$LOG\"\n" + kvrate_test::TakesItsTime("100000000000.000000") +
           "printf 100000000000.000000 > \"$R\"\n");
  const Ended e = RunKvrate(box, {WithFakes(box, {"--seconds", "3600", "--json", "--no-history"})});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(e.err,
            "kvrate: the VELO*16 test pass is held to 2147483647 loops, the most the test "
            "programs take, and lasts less than the 3600 s asked\n");
  const std::vector<std::string> counts = Logged(box);
  ASSERT_FALSE(counts.empty());
  for (const std::string& count : counts) EXPECT_LE(std::stod(count), 2147483647.0) << count;
  EXPECT_EQ(counts.back(), "2147483647");
  const json record = kvrate_test::ParsedJson(e.out);
  const json& pass = record["tests"]["velo16"]["ratings"][0]["copies"][0];
  EXPECT_EQ(pass["loops"], 2147483647);
  EXPECT_DOUBLE_EQ(pass["seconds"].get<double>(), 2147483647.0 / 1e11);
}

struct Output {
  const char* name;
  int (*open)();  // the descriptor of standard output; -1 for a closed one
  const char* reason;
};

// The run is kept before it is shown: a report that cannot be written loses no rating, and
// the run ends with status 1. A closed standard output is found before any pass.
TEST(KvrateHostileUse, AnAnswerThatCannotBeWrittenEndsWithStatus1AndLosesNoRating) {
  const Output outputs[] = {
      {"a pipe no one reads",
       [] {
         int fds[2];
         if (pipe2(fds, O_CLOEXEC) != 0) return -1;
         close(fds[0]);
         return fds[1];
       },
       "Broken pipe"},
      {"a full disk", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); },
       "No space left on device"},
  };
  for (const Output& o : outputs) {
    SCOPED_TRACE(o.name);
    Sandbox box;
    Fake(box, "kv1.exe", std::string("echo run >> \"$LOG\"\n") + kRate);
    const std::string prom = box.files.File("kirvello.prom");
    const std::string db = box.files.File("history.db");
    const Ended e = RunWithOutput(box, WithFakes(box, {"--db", db, "--prom", prom}), o.open());
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, std::string("kvrate: cannot write the answer to standard output: ") +
                         o.reason + "\n");
    EXPECT_EQ(RunsIn(db), 1);
    EXPECT_TRUE(fs::exists(prom));
    for (const std::vector<std::string>& other :
         {std::vector<std::string>{"history", "--db", db},
          std::vector<std::string>{"compare", "--db", db, "1", "1"}}) {
      const Ended listed = RunWithOutput(box, other, o.open());
      EXPECT_EQ(listed.status, 1) << other[0];
      EXPECT_TRUE(Has(listed.err, o.reason)) << listed.err;
    }
    ExpectNothingLeft(box);
  }
  Sandbox box;
  Fake(box, "kv1.exe", std::string("echo run >> \"$LOG\"\n") + kRate);
  const Ended closed = RunWithOutput(box, WithFakes(box, {"--no-history"}), -1);
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err,
            "kvrate: standard output is closed: there is nothing to write the answer to\n");
  EXPECT_EQ(Logged(box), std::vector<std::string>{}) << "no pass ran";
}

TEST(KvrateHostileUse, AFileSizeLimitEndsWithStatus7TheHistoryWholeAndNoTemporary) {
  const std::string prlimit = Tool("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is missing";
  Sandbox box;
  Fake(box, "kv1.exe", kRate);
  const std::string db = box.files.File("history.db");
  const std::string prom = box.files.File("kirvello.prom");
  ASSERT_EQ(RunKvrate(box, {WithFakes(box, {"--db", db, "--prom", prom})}).status, 0);
  const std::string metrics = kv::probe::ReadFile(prom).value_or("");
  // Too small for SQLite's files beside a history and for the metrics file; the result
  // file and the answer fit.
  const auto limited = [&](const std::vector<std::string>& args) {
    Launch launch{{"--fsize=1000", kvrate_test::KvratePath()}};
    launch.program = prlimit;
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    return RunKvrate(box, launch);
  };
  const Ended e = limited(WithFakes(box, {"--quiet", "--db", db, "--prom", prom}));
  EXPECT_TRUE(e.exited) << "killed by signal " << e.signal;
  EXPECT_EQ(e.status, 7);
  EXPECT_TRUE(FakeRating(e.out)) << e.out;
  EXPECT_TRUE(Has(e.err, "the history " + db)) << e.err;
  EXPECT_TRUE(Has(e.err, "kvrate: cannot write the metrics file " + prom + ": File too large\n"))
      << e.err;
  EXPECT_EQ(RunsIn(db), 1);
  EXPECT_EQ(kvrate_test::SqlFile(db).Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(kv::probe::ReadFile(prom), metrics);
  // A new history that cannot be made leaves nothing.
  const std::string fresh = box.files.File("fresh.db");
  const Ended made = limited(WithFakes(box, {"--quiet", "--db", fresh}));
  EXPECT_EQ(made.status, 7);
  EXPECT_FALSE(fs::exists(fresh));
  for (const auto& entry : fs::directory_iterator(box.files.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;
    EXPECT_EQ(name.rfind("fresh.db", 0), std::string::npos) << name;
  }
  ExpectNothingLeft(box);
}

struct WriteRefusal {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // after "kvrate: "
};

// A FIFO, a socket or a device where kvrate would write a file, a metrics file whose name the
// collector does not read, a history in a folder that is not there: refused with status 2
// before the first pass, and left as they were.
TEST(KvrateHostileUse, EveryFileKvrateWritesIsCheckedBeforeThePasses) {
  Sandbox box;
  Fake(box, "kv1.exe", std::string("echo run >> \"$LOG\"\n") + kRate);
  const auto f = [&](const std::string& name) { return box.files.File(name); };
  ASSERT_EQ(mkfifo(f("fifo.prom").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(f("fifo.db").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, f("sock.prom").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_directory(f("folder.prom"));
  fs::create_directory(f("folder.db"));
  fs::create_symlink(f("elsewhere.db"), f("link.db"));
  // As root, a device node of our own (the null device); else the system's.
  const bool ownDevice = mknod(f("null.prom").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                         mknod(f("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const std::string device = ownDevice ? f("null") : "/dev/null";
  const std::string notWritten =
      ": not a file but a device, a pipe or a socket, which kvrate "
      "does not write";
  std::vector<WriteRefusal> cases = {
      {"a metrics file named otherwise",
       {"--prom", f("kirvello.txt")},
       "--prom " + f("kirvello.txt") +
           ": the name must end in .prom, the only files the collector reads"},
      {"a metrics file named .prom alone",
       {"--prom", f(".prom")},
       "--prom " + f(".prom") + ": the name needs a character before .prom"},
      {"the system's null device as the metrics file",
       {"--prom", "/dev/null"},
       "--prom /dev/null: the name must end in .prom, the only files the collector reads"},
      {"a FIFO as the metrics file",
       {"--prom", f("fifo.prom")},
       "--prom " + f("fifo.prom") + notWritten},
      {"a socket as the metrics file",
       {"--prom", f("sock.prom")},
       "--prom " + f("sock.prom") + notWritten},
      {"a folder as the metrics file",
       {"--prom", f("folder.prom")},
       "--prom " + f("folder.prom") + ": a folder, not a file"},
      {"a device as the history", {"--db", device}, "--db " + device + notWritten},
      {"a FIFO as the history", {"--db", f("fifo.db")}, "--db " + f("fifo.db") + notWritten},
      {"a folder as the history",
       {"--db", f("folder.db")},
       "--db " + f("folder.db") + ": a folder, not a file"},
      {"a link as the history",
       {"--db", f("link.db")},
       "--db " + f("link.db") + ": a link, which kvrate does not follow"},
      {"a history in a missing folder",
       {"--db", f("none/history.db")},
       "--db " + f("none/history.db") + ": kvrate cannot write in the folder " + f("none") +
           ": No such file or directory"},
  };
  if (ownDevice)
    cases.push_back({"a device as the metrics file",
                     {"--prom", f("null.prom")},
                     "--prom " + f("null.prom") + notWritten});
  for (const WriteRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended e = RunKvrate(box, {WithFakes(box, c.args)}, 60);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "kvrate: " + c.message + "\n");
  }
  EXPECT_EQ(Logged(box), std::vector<std::string>{}) << "a pass ran";
  close(sock);
  struct stat st {};
  EXPECT_TRUE(lstat(f("fifo.prom").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(lstat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode));
  if (ownDevice) {
    EXPECT_TRUE(lstat(f("null.prom").c_str(), &st) == 0 && S_ISCHR(st.st_mode));
    EXPECT_FALSE(fs::exists(f("null-journal")));
  }
  EXPECT_FALSE(fs::exists(f("elsewhere.db")));
  ExpectNothingLeft(box);
}

TEST(KvrateHostileUse, AHistoryOthersMayWriteIsNotWritten) {
  Sandbox box;
  Fake(box, "kv1.exe", kRate);
  const std::string db = box.files.File("history.db");
  ASSERT_EQ(RunKvrate(box, {WithFakes(box, {"--db", db})}).status, 0);
  ASSERT_EQ(chmod(db.c_str(), 0666), 0);
  const Ended open = RunKvrate(box, {WithFakes(box, {"--db", db, "--quiet"})});
  EXPECT_EQ(open.status, 7);
  EXPECT_TRUE(FakeRating(open.out)) << open.out;
  EXPECT_EQ(open.err, "kvrate: the history " + db +
                          " may be written by others (mode 0666); kvrate records only into a "
                          "history no one else may write (chmod go-w); the run is not recorded\n");
  EXPECT_EQ(RunsIn(db), 1);
}

TEST(KvrateHostileUse, AHistoryOfAnotherUserIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a history to another user";
  Sandbox box;
  Fake(box, "kv1.exe", kRate);
  const std::string db = box.files.File("history.db");
  ASSERT_EQ(RunKvrate(box, {WithFakes(box, {"--db", db})}).status, 0);
  ASSERT_EQ(chown(db.c_str(), 65534, 65534), 0);
  const Ended foreign = RunKvrate(box, {WithFakes(box, {"--db", db, "--quiet"})});
  EXPECT_EQ(foreign.status, 7);
  EXPECT_EQ(foreign.err, "kvrate: the history " + db +
                             " belongs to another user (uid 65534); kvrate records only into a "
                             "history of its own user; the run is not recorded\n");
  EXPECT_EQ(RunsIn(db), 1);
}

// --- limits, signals and what a program leaves ---

TEST(KvrateHostileUse, CopiesBeyondTheOpenFileLimitAreRefusedUnlessItCanBeRaised) {
  const std::string prlimit = Tool("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is missing";
  Sandbox box;
  Fake(box, "kv1.exe", std::string("ulimit -n >> \"$LOG\"\n") + kRate);
  const auto withLimit = [&](const std::string& limit) {
    Launch launch{{"--nofile=" + limit, kvrate_test::KvratePath()}};
    launch.program = prlimit;
    for (const std::string& a : WithFakes(box, {"--copies", "30", "--no-history", "--quiet"}))
      launch.args.push_back(a);
    return RunKvrate(box, launch);
  };
  const Ended refused = withLimit("100:100");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "kvrate: --copies 30: the copies need about 154 open files, and the open-file limit "
            "allows 100 (ulimit -Hn)\n");
  EXPECT_EQ(Logged(box), std::vector<std::string>{}) << "a pass ran";
  const Ended raised = withLimit("100:4096");
  EXPECT_EQ(raised.status, 0) << raised.err;
  // The programs keep the limit kvrate was started with.
  const std::vector<std::string> limits = Logged(box);
  ASSERT_FALSE(limits.empty());
  EXPECT_EQ(std::count(limits.begin(), limits.end(), "100"), static_cast<long>(limits.size()));
  ExpectNothingLeft(box);
}

// A working folder that cannot be made is named with the folder and TMPDIR, before any pass;
// a TMPDIR that is not an absolute path is refused, never passed over for /tmp.
TEST(KvrateHostileUse, NoWorkingFolderNamesTheFolderAndTmpdir) {
  Sandbox box;
  Fake(box, "kv1.exe", std::string("echo run >> \"$LOG\"\n") + kRate);
  const std::string closed = box.files.File("closed");
  fs::create_directory(closed);
  ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"relative", "TMPDIR=relative is not an absolute path"},
      {closed, "cannot make one in " + closed + " (TMPDIR): Permission denied"},
  };
  for (const auto& [tmpdir, why] : cases) {
    SCOPED_TRACE(tmpdir);
    Launch launch{WithFakes(box, {"--no-history"}), {{"TMPDIR", tmpdir}}};
    launch.asNobody = true;  // root may write in any folder
    const Ended e = RunKvrate(box, launch);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "kvrate: no working folder for the passes: " + why + "\n");
  }
  EXPECT_EQ(Logged(box), std::vector<std::string>{}) << "no pass ran";
  EXPECT_EQ(Sandbox::EntriesOf(closed), std::vector<std::string>{});
  ExpectNothingLeft(box);
}

struct LimitCase {
  const char* name;
  std::string limit;  // prlimit's option
  std::string body;   // the fake test program's
  int status;
  std::string err;  // "" for the fakes' rating on standard output
};

// A stack limit below what kvrate needs is raised where the hard limit allows, else refused
// before any pass naming ulimit -s and the size; a processor-time limit that ends a pass is
// named with its ulimit -t value, whether the kernel sent SIGXCPU (soft) or SIGKILL (hard).
TEST(KvrateHostileUse, AResourceLimitIsRaisedOrNamedWithItsUlimit) {
  const std::string prlimit = Tool("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is missing";
  const std::string logged = std::string("echo run >> \"$LOG\"\n");
  const std::string burn = logged + "while :; do :; done\n";
  const LimitCase cases[] = {
      {"a small stack that may be raised", "--stack=65536:unlimited", logged + kRate, 0, ""},
      {"a small stack that may not", "--stack=65536:65536", logged + kRate, 1,
       "kvrate: the stack limit of 64 KB is too small: kvrate needs 512 KB (ulimit -s 512), "
       "and the hard limit allows 64 KB\n"},
      {"the processor-time limit, hard", "--cpu=1", burn, 4,
       "kvrate: kv1.exe was killed by SIGKILL at the processor-time limit (ulimit -t 1) in the "
       "VELO*16 calibration\n"},
      {"the processor-time limit, soft", "--cpu=1:30", burn, 4,
       "kvrate: kv1.exe was killed by SIGXCPU at the processor-time limit (ulimit -t 1) in the "
       "VELO*16 calibration\n"},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    Fake(box, "kv1.exe", c.body);
    Launch launch{{c.limit, "--core=0", KvratePath()}};
    launch.program = prlimit;
    for (const std::string& a : WithFakes(box, {"--no-history", "--quiet"}))
      launch.args.push_back(a);
    const Ended e = RunKvrate(box, launch);
    EXPECT_EQ(e.status, c.status);
    if (c.err.empty()) {
      EXPECT_TRUE(FakeRating(e.out)) << e.out << e.err;
    } else {
      EXPECT_EQ(e.err, c.err);
    }
    EXPECT_EQ(Logged(box).empty(), c.status == 1) << "a refusal comes before any pass";
    ExpectNothingLeft(box);
  }
}

TEST(KvrateHostileUse, AStartRefusedForWantOfProcessesNamesTheLimit) {
  const std::string prlimit = Tool("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is missing";
  if (pc::sys::EmulatingKernel())
    GTEST_SKIP() << "under an emulator the process limit stops the emulator's own threads first";
  Sandbox box;
  Fake(box, "kv1.exe", kRate);
  ASSERT_EQ(chmod(box.tmp.path().c_str(), 0777), 0);
  // Root is not held to the process limit: the run is nobody's then.
  Launch launch{{"--nproc=1", kvrate_test::KvratePath()}};
  launch.program = prlimit;
  launch.asNobody = true;
  for (const std::string& a : WithFakes(box, {"--no-history"})) launch.args.push_back(a);
  // A sanitized build's leak checker needs a thread of its own, which the limit forbids.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  launch.env["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
  const Ended e = RunKvrate(box, launch);
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err,
            "kvrate: the system could not start kv1.exe: no more processes (the process limit "
            "of the user, ulimit -u, or of the system) in the VELO*16 calibration\n");
  ExpectNothingLeft(box);
}

// A program that writes its process id and sleeps through its pass.
void SleepingFake(const Sandbox& box) {
  Fake(box, "kv1.exe", "echo $$ > \"$LOG.new\"\nmv \"$LOG.new\" \"$LOG\"\nexec sleep 600\n");
}

pid_t WaitForChild(const Sandbox& box) {
  pid_t pid = 0;
  kvrate_test::WaitFor([&] {
    const std::optional<std::string> text = kv::probe::ReadFile(box.files.File("log"));
    pid = text && !text->empty() ? std::stoi(*text) : 0;
    return pid != 0;
  });
  return pid;
}

// How a signal sent to kvrate during a pass ends it.
struct EndingSignal {
  int signal;
  bool interrupt;    // ends with status 130 and "interrupted"; else by the signal itself
  const char* name;  // how the line names it, when not interrupted
};

// Every signal whose default ends a process, the real-time ones included, stops the test
// program and removes the working folder; the interrupts end with 130, the others say which
// signal it was and end kvrate by it.
TEST(KvrateHostileUse, EverySignalThatEndsAProcessEndsTheProgramAndLeavesNoFile) {
  const std::string prlimit = Tool("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is missing";
  const EndingSignal cases[] = {
      {SIGUSR1, true, ""},
      {SIGUSR2, true, ""},
      {SIGALRM, true, ""},
      {SIGVTALRM, true, ""},
      {SIGPROF, true, ""},
      {SIGXCPU, false, "SIGXCPU"},
      {SIGSYS, false, "SIGSYS"},
      {SIGTRAP, false, "SIGTRAP"},
      {SIGPWR, false, "SIGPWR"},
      {SIGIO, false, "SIGPOLL"},
      {SIGSTKFLT, false, "SIGSTKFLT"},
      {SIGRTMIN, false, nullptr},
      {SIGRTMAX, false, nullptr},
  };
  // Under an emulator the real-time signals are the emulator's: qemu-user keeps some for
  // itself and moves the program's, so a number sent from outside is not the one kvrate gets.
  const bool emulated = pc::sys::EmulatingKernel().has_value();
  for (const EndingSignal& c : cases) {
    SCOPED_TRACE(sigabbrev_np(c.signal) ? sigabbrev_np(c.signal) : std::to_string(c.signal));
    if (emulated && c.signal >= SIGRTMIN) {
      std::printf("not sent under an emulator: signal %d\n", c.signal);
      continue;
    }
    Sandbox box;
    SleepingFake(box);
    // No core file of a signal whose default leaves one.
    Launch launch{{"--core=0", KvratePath()}};
    launch.program = prlimit;
    for (const std::string& a : WithFakes(box, {"--no-history"})) launch.args.push_back(a);
    kvrate_test::KvrateProcess kvrate(box, launch);
    const pid_t child = WaitForChild(box);
    ASSERT_GT(child, 0) << "no test program started";
    ASSERT_EQ(kill(kvrate.Pid(), c.signal), 0);
    const Ended e = kvrate.Wait(60);
    if (c.interrupt) {
      EXPECT_TRUE(e.exited);
      EXPECT_EQ(e.status, 130);
      EXPECT_EQ(e.err, "kvrate: interrupted; the test program is stopped and its files are gone\n");
    } else {
      EXPECT_EQ(e.signal, c.signal);
      const std::string named = c.name ? std::string(c.name) : "signal " + std::to_string(c.signal);
      // An emulator says in a line of its own that its program ended by a signal.
      std::string err = e.err;
      if (emulated)
        err = std::regex_replace(err, std::regex("qemu: uncaught target signal.*\n"), "");
      EXPECT_EQ(err, "kvrate: ended by " + named +
                         "; the test program is stopped and its files are gone\n");
    }
    EXPECT_TRUE(kvrate_test::WaitFor([&] { return kvrate_test::Gone(child); }));
    ExpectNothingLeft(box);
  }
}

TEST(KvrateHostileUse, SigpipeAndSigxfszDuringAPassAreIgnored) {
  Sandbox box;
  const std::string go = box.files.File("go");
  Fake(box, "kv1.exe",
       "echo $$ > \"$LOG.new\"\nmv \"$LOG.new\" \"$LOG\"\nwhile [ ! -e '" + go +
           "' ]; do sleep 0.01; done\n" + kRate);
  kvrate_test::KvrateProcess kvrate(box, {WithFakes(box, {"--no-history", "--quiet"})});
  ASSERT_GT(WaitForChild(box), 0) << "no test program started";
  ASSERT_EQ(kill(kvrate.Pid(), SIGPIPE), 0);
  ASSERT_EQ(kill(kvrate.Pid(), SIGXFSZ), 0);
  kv::probe::WriteFile(go, "");
  const Ended e = kvrate.Wait(60);
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_TRUE(FakeRating(e.out)) << e.out;
  ExpectNothingLeft(box);
}

// SIGKILL reaches no handler: the test program ends by its parent-death signal, and the next
// run removes the folder the killed one left.
TEST(KvrateHostileUse, AKillNineEndsTheTestProgramAndTheNextRunRemovesTheFolder) {
  Sandbox box;
  SleepingFake(box);
  kvrate_test::KvrateProcess kvrate(box, {WithFakes(box, {"--no-history"})});
  const pid_t child = WaitForChild(box);
  ASSERT_GT(child, 0) << "no test program started";
  ASSERT_EQ(kill(kvrate.Pid(), SIGKILL), 0);
  EXPECT_EQ(kvrate.Wait(60).signal, SIGKILL);
  EXPECT_TRUE(kvrate_test::WaitFor([&] { return kvrate_test::Gone(child); }))
      << "the test program runs on";
  EXPECT_NE(Sandbox::EntriesOf(box.tmp.path()), std::vector<std::string>{});
  Fake(box, "kv1.exe", kRate);
  EXPECT_EQ(RunKvrate(box, {WithFakes(box, {"--no-history"})}).status, 0);
  ExpectNothingLeft(box);
}

// Folders far deeper than four levels, folders without rights (which matter to a user other
// than root) and a link out of the folder: all of it goes, and the link is never followed.
TEST(KvrateHostileUse, TheWorkingFolderGoesWhateverTheProgramLeavesInIt) {
  Sandbox box;
  const std::string outside = box.files.File("outside");
  kv::probe::WriteFile(outside, "mine");
  Fake(box, "kv1.exe",
       "d=deep; i=0; while [ $i -lt 40 ]; do d=$d/d; i=$((i+1)); done\n"
       "mkdir -p $d locked/inner 2>/dev/null; touch $d/file locked/inner/file 2>/dev/null\n"
       "ln -s '" +
           outside + "' locked/link 2>/dev/null\nchmod 000 locked/inner locked 2>/dev/null\n" +
           kRate);
  ASSERT_EQ(chmod(box.tmp.path().c_str(), 0777), 0);
  Launch launch{WithFakes(box, {"--no-history", "--quiet"})};
  launch.asNobody = true;
  const Ended e = RunKvrate(box, launch);
  EXPECT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(kv::probe::ReadFile(outside), "mine");
  ExpectNothingLeft(box);
}

struct ProgramCase {
  const char* name;
  const char* entry;  // the fake's name in the files folder
  mode_t mode;        // 0 with folder
  bool folder;        // a folder at the name
  bool realProgram;   // a copy of the system's true, an ELF program
  int status;
  std::string message;  // after "kvrate: "; DIR is the files folder
};

// Programs that are there but cannot be run are named for what is wrong, with a status that
// does not blame the host; one that may only be executed runs.
TEST(KvrateHostileUse, ProgramsThatCannotBeRunAreNamedForWhatIsWrong) {
  const std::vector<ProgramCase> cases = {
      {"not executable", "kv1.exe", 0644, false, false, 3,
       "the test program kv1.exe in DIR cannot be run: it is not executable (mode 0644)"},
      {"no rights at all", "kv1.exe", 0000, false, false, 3,
       "the test program kv1.exe in DIR cannot be run: it is neither readable nor executable "
       "(mode 0000)"},
      {"a folder", "KV1.EXE", 0755, true, false, 3,
       "the test program KV1.EXE in DIR is not a regular file (a link, a folder or a device), "
       "which kvrate does not run"},
      {"a 32-bit program not executable", "kv34.exe", 0644, false, false, 3,
       "the test program kv34.exe in DIR cannot be run: it is not executable (mode 0644)"},
      {"execute-only, and run", "kv1.exe", 0111, false, true, 4,
       "kv1.exe left no result in the VELO*16 calibration"},
  };
  const std::string truePath = Tool("true");
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const std::string entry = box.files.File(c.entry);
    if (std::string(c.entry) == "kv34.exe") Fake(box, "kv1.exe", kRate);
    if (c.folder) {
      fs::create_directory(entry);
    } else if (c.realProgram) {
      ASSERT_FALSE(truePath.empty());
      fs::copy_file(truePath, entry);
    } else {
      Fake(box, c.entry, kRate);
    }
    ASSERT_EQ(chmod(entry.c_str(), c.mode), 0);
    ASSERT_EQ(chmod(box.tmp.path().c_str(), 0777), 0);
    std::vector<std::string> args = {"--programs", box.files.path(), "--no-history"};
    if (std::string(c.entry) != "kv34.exe") args.insert(args.end(), {"--only", "16"});
    // As root every file may be read: the programs are looked at as nobody.
    Launch launch{args};
    launch.asNobody = true;
    const Ended e = RunKvrate(box, launch);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.err, "kvrate: " +
                         std::regex_replace(c.message, std::regex("DIR"), box.files.path()) + "\n");
    ExpectNothingLeft(box);
  }
}

struct CauseCase {
  const char* name;
  std::function<void(const Sandbox& box)> make;  // the programs in the files folder
  bool both;                                     // VELO*32 too, not VELO*16 alone
  int status;
  std::string message;  // after "kvrate: ", DIR for the files folder
};

// A program file cut short: the first bytes of a real one.
void CutShort(const std::string& from, const std::string& to, size_t bytes) {
  const std::string whole = kv::probe::ReadFile(from).value_or("");
  ASSERT_GT(whole.size(), bytes);
  kvrate_test::WriteProgram(to, whole.substr(0, bytes));
}

// A pass or a program that gives no rate is named for its cause: the program's exit status
// and its own line; a program gone since the run began as missing; a damaged one as damaged,
// never as this host's refusal.
TEST(KvrateHostileUse, WhatGivesNoRateIsNamedForItsCause) {
  const std::string bin = KvratePath().substr(0, KvratePath().rfind('/'));
  const std::vector<CauseCase> cases = {
      {"a status and a line, no record",
       [](const Sandbox& box) {
         Fake(box, "kv1.exe", "echo 'kv1.exe: the clock is gone' >&2\nexit 3\n");
       },
       false, 4,
       "kv1.exe ended with status 3 and left no result in the VELO*16 calibration: kv1.exe: "
       "the clock is gone"},
      {"a program removed during the run",
       // Its first calibration is too short for a rate, and it runs again.
       [](const Sandbox& box) { Fake(box, "kv1.exe", std::string("rm -f \"$0\"\n") + kRate); },
       false, 3,
       "the test program kv1.exe could not be started: it is missing from DIR (it was there "
       "when the run began) in the VELO*16 calibration"},
      {"an empty 32-bit program",
       [](const Sandbox& box) {
         Fake(box, "kv1.exe", kRate);
         kvrate_test::WriteProgram(box.files.File("kv34.exe"), "");
       },
       true, 3, "the test program kv34.exe in DIR is damaged: it is empty; install it again"},
      {"a 32-bit program of text",
       [](const Sandbox& box) {
         Fake(box, "kv1.exe", kRate);
         kvrate_test::WriteProgram(box.files.File("kv34.exe"), "MZ this was a DOS program\n");
       },
       true, 3,
       "the test program kv34.exe in DIR is damaged: it is not a program (no ELF header); "
       "install it again"},
      {"a 32-bit program cut short",
       [bin](const Sandbox& box) {
         Fake(box, "kv1.exe", kRate);
         CutShort(bin + "/kv34.exe", box.files.File("kv34.exe"), 4096);
       },
       true, 3, "the test program kv34.exe in DIR is damaged: it is cut short (4096 bytes where "},
  };
  for (const CauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    c.make(box);
    std::vector<std::string> args = {"--programs", box.files.path(), "--no-history"};
    if (!c.both) args.insert(args.end(), {"--only", "16"});
    const Ended e = RunKvrate(box, {args});
    EXPECT_EQ(e.status, c.status);
    const std::string message = std::regex_replace(c.message, std::regex("DIR"), box.files.path());
    EXPECT_EQ(e.err.substr(0, message.size() + 8), "kvrate: " + message);
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
    ExpectNothingLeft(box);
  }
}

// On file systems of a mount namespace of the test's own: a working folder with no room left
// is named as full, and a programs folder mounted noexec as such, with what to do.
TEST(KvrateHostileUse, AFullWorkingFolderAndANoexecProgramsFolderAreNamed) {
  const std::string bin = KvratePath().substr(0, KvratePath().rfind('/'));
  struct MountCase {
    const char* name;
    std::string script;
    int status;
    std::string pattern;  // of the error line, DISK for the tmpfs
  };
  const MountCase cases[] = {
      {"a full working folder",
       "mount -t tmpfs -o size=64k kvrate-full \"$DISK\" || exit 99\n"
       "cat /dev/zero > \"$DISK/fill\" 2>/dev/null\n"
       "TMPDIR=\"$DISK\" exec \"$KVRATE\" --programs \"$BIN\" --only 16 --no-history\n",
       4,
       "kvrate: kv1\\.exe ended with status 2 and left no result in the VELO\\*16 "
       "calibration; the working folder DISK/kvrate-run\\.[0-9]+-[0-9]+\\.[A-Za-z0-9]{6} is full "
       "\\(No space left on device\\)\n"},
      {"a programs folder mounted noexec",
       "mount -t tmpfs -o noexec kvrate-noexec \"$DISK\" || exit 99\n"
       "cp \"$BIN/kv1.exe\" \"$DISK/\" || exit 98\n"
       "exec \"$KVRATE\" --programs \"$DISK\" --only 16 --no-history\n",
       3,
       "kvrate: the test program kv1\\.exe in DISK cannot be run: the folder is on a file "
       "system mounted noexec, where no program runs; give --programs a folder on another "
       "file system\n"},
  };
  for (const MountCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const std::optional<Ended> run = RunInMountNamespace(box, c.script);
    if (!run) GTEST_SKIP() << "no mount namespace for a small file system here (unshare -rm)";
    EXPECT_EQ(run->status, c.status);
    const std::string pattern =
        std::regex_replace(c.pattern, std::regex("DISK"), box.files.File("disk"));
    EXPECT_TRUE(std::regex_match(run->err, std::regex(pattern))) << run->err;
    ExpectNothingLeft(box);
  }
}

}  // namespace
