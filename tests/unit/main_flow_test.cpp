// The main flow on the test face: the memory warnings by class, the expanded-memory test,
// the error trap's resume and after-tests points, the test and version options, the closing
// note, the final cursor and the F1 trap.
#include "frontend/flow/main_flow.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "frontend/flow/checks.h"
#include "frontend/flow/runner.h"
#include "frontend/screen/run_error.h"
#include "frontend/screen/window_kit.h"
#include "passes/passes.h"
#include "tests/support/screen_test.h"

namespace {

using Args = std::vector<std::string>;

// A test machine that keeps the screen as it was each time a typed key was taken: what the
// user saw while the program waited for that key.
class WitnessMachine : public pc::TestMachine {
 public:
  // One entry per key taken, so seen[n] is the screen on which key n (from 0) was answered, and
  // seen.size() counts the keys used. The tests below index it by the position of a key in their
  // script.
  std::vector<std::string> seen;

 protected:
  // The picture is taken before the key is handed back, so nothing the program draws in answer to
  // it can be in the entry. A poll that finds no key adds nothing, which keeps the index in step
  // with the typed keys.
  std::optional<pc::KeyPress> FetchKey() override {
    auto key = TestMachine::FetchKey();
    if (key) seen.push_back(kvtest::ScreenText(*this));
    return key;
  }
};

bool Contains(const std::string& screen, const std::string& text) {
  return screen.find(text) != std::string::npos;
}

// A test program writing 1000 Dhrystones a second on its calibration pass and testRate on
// its test pass.
pc::TestMachine::Program WritesRates(std::string testRate) {
  // testRate is captured by value because the program runs long after this function has returned.
  return [=](pc::TestMachine& m, const Args& args, std::string&) {
    // The first argument is the count for the pass, and these four values are what tells a
    // calibration pass from a test pass here. A calibration count missing from this list would be
    // answered with testRate, and the expected ratings would no longer hold.
    const bool calibration = args.at(0) == "2000" || args.at(0) == "5000" ||
                             args.at(0) == "15000" || args.at(0) == "30000";
    m.WriteFile("KV&&VVVQ.$$$", calibration ? "1000.000000" : testRate);
    return 0;
  };
}

// The whole program on a machine whose keys come one at a time, a second apart.
struct FlowTest : ::testing::Test {
  // Declared before s because members are built in order and s is built from the machine.
  WitnessMachine machine;
  // The session exists before a test body sets commandTail, cpuGeneration or the memory sizes.
  // That works because the tests set them before they call MainSequence, which is what acts on
  // them.
  kv::Session s{machine};
  // Virtual time of the next scripted key. A test that adds a key by hand at this time must move
  // it on itself, as the help trap test does, or two keys fall on the same moment.
  double nextKeyMs = 1000;

  void SetUp() override {
    // The rating is the rate divided by 1757 Dhrystones a second per MIPS: 17570 / 1757 = 10, and
    // 35140 / 1757 = 20 for KV34.EXE.
    machine.AddProgram("KV1.EXE", WritesRates("17570.000000"));  // 10 MIPS
    machine.AddProgram("KV2.EXE", WritesRates("17570.000000"));
    machine.AddProgram("KV34.EXE", WritesRates("35140.000000"));  // 20 MIPS
  }
  // Repeated calls continue the same timeline: Keys("xx") types at 1000 and 2000 ms, and the next
  // call starts at 3000. In a literal, a hex escape takes in any hex digits after it, so Esc
  // followed by a letter from a to f needs the literal split in two.
  void Keys(const std::string& keys) {
    for (char c : keys) {
      machine.AddChar(c, nextKeyMs);
      nextKeyMs += 1000;
    }
  }
  // Each comparison adds 0 or 1. Exact equality of doubles is enough because the tests ask for a
  // whole-number frequency.
  int TonesOf(double frequency) const {
    int n = 0;
    for (const auto& tone : machine.tones) n += tone.frequency == frequency;
    return n;
  }
  // The screens seen at the keys whose screen holds text.
  int SeenWith(const std::string& text) const {
    int n = 0;
    for (const std::string& screen : machine.seen) n += Contains(screen, text);
    return n;
  }
};

constexpr const char* kTitleText = "V1.0 for DOS";
constexpr const char* kResultsText = "This System";
constexpr const char* kNoteText = "Be sure to restore files and re-";

// --- the checks ---

struct MemoryCase {
  int cpuGeneration;
  // Empty stands for a size query that fails, traced as "carry", and is kept apart from an answer
  // of 0. On classes 3 and 4 both must end in error 249.
  std::optional<uint16_t> extendedKb;
  int error;  // 0 for none
};

TEST(CheckSystemTest, ExtendedMemoryWarningsByClassAndSize) {
  const MemoryCase cases[] = {
      {0, 0, 0},
      {1, std::nullopt, 0},
      {2, 0, 0},
      {2, 512, 0},
      {3, 1024, 0},
      {3, 1023, 248},
      {3, 1, 248},
      {3, 0, 249},
      {3, std::nullopt, 249},
      {4, 65535, 0},
      {4, 1024, 0},
      {4, 1023, 248},
      {4, 0, 249},
      {4, std::nullopt, 249},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << c.cpuGeneration << ", "
                                    << (c.extendedKb ? std::to_string(*c.extendedKb) : "carry"));
    kvtest::ScreenTest t;
    t.machine.cpuGeneration = c.cpuGeneration;
    t.machine.extendedMemoryKb = c.extendedKb;
    int error = 0;
    try {
      kv::CheckSystem(t.s(), kv::TestsStart::kFresh);
    } catch (const kv::RunError& e) {
      error = e.number;
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(t.s().cpuClass, c.cpuGeneration);
    // A restart after Continue skips the extended-memory check.
    EXPECT_NO_THROW(kv::CheckSystem(t.s(), kv::TestsStart::kResumed));
  }
}

struct EmmCase {
  const char* name;
  int cpuGeneration;
  const char* driverName;  // nullptr: no manager installed
  uint16_t status;
  // What DetectEmm returns: -1 for found and 0 for not found. It is separate from warns because
  // detection alone does not decide the warning.
  int16_t detected;
  bool warns;
};

TEST(CheckSystemTest, ExpandedMemoryManagerIsDetectedByNameAndStatus) {
  const EmmCase cases[] = {
      {"active manager", 4, "EMMXXXX0", 0, -1, true},
      {"active manager on an 80386", 3, "EMMXXXX0", 0, -1, true},
      {"manager answers with an error status", 4, "EMMXXXX0", 0x84, 0, false},
      {"another driver name", 4, "EMMQXXX0", 0, 0, false},
      {"no manager", 4, nullptr, 0, 0, false},
      {"active manager on an 80286", 2, "EMMXXXX0", 0, -1, false},
  };
  for (const EmmCase& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::ScreenTest t;
    t.machine.cpuGeneration = c.cpuGeneration;
    if (c.driverName) t.machine.InstallEmm(0xD000, c.driverName, c.status, 0xE000);
    EXPECT_EQ(kv::DetectEmm(t.s()), c.detected);
    if (c.detected == -1) {
      EXPECT_EQ(t.s().pageFrameSegment, 0xE000);
    }
    t.machine.emmCalls.clear();
    int error = 0;
    try {
      kv::CheckSystem(t.s(), kv::TestsStart::kFresh);
    } catch (const kv::RunError& e) {
      error = e.number;
    }
    EXPECT_EQ(error, c.warns ? 239 : 0);
    EXPECT_EQ(t.s().emmWarned, c.warns ? 1 : 0);
    // The manager is asked only on an 80386 or later and only behind its driver name.
    const bool asked =
        c.cpuGeneration > 2 && c.driverName && std::string(c.driverName) == "EMMXXXX0";
    ASSERT_EQ(t.machine.emmCalls.size(), asked ? 1u : 0u);
    if (asked) {
      EXPECT_EQ(t.machine.emmCalls[0].ax, 0x4100);
    }
    // Warned once, never again in the same run.
    if (c.warns) {
      EXPECT_NO_THROW(kv::CheckSystem(t.s(), kv::TestsStart::kFresh));
    }
  }
}

// --- the whole program ---

TEST_F(FlowTest, ContinueOnBothWarningsStartsTheTestsAndEndsWithTheNote) {
  machine.extendedMemoryKb = std::nullopt;
  machine.InstallEmm(0xD000, "EMMXXXX0", 0);
  // Two title pages; C on the extended-memory warning; a key for the first expanded-memory
  // page and C on the second; Esc on the results screen.
  Keys("xxcxc\x1b");
  EXPECT_EQ(kv::MainSequence(s), 0);
  ASSERT_GE(machine.seen.size(), 5u);
  EXPECT_TRUE(Contains(machine.seen[0], kTitleText));
  EXPECT_TRUE(Contains(machine.seen[2], "Warning Message"));
  EXPECT_TRUE(Contains(machine.seen[2], "tended memory to run the VELO*32"));
  EXPECT_TRUE(Contains(machine.seen[3], "memory management driver that is"));
  EXPECT_TRUE(Contains(machine.seen[4], "For Best Results"));
  EXPECT_TRUE(Contains(machine.seen[4], "(C)ontinue or (E)xit?"));
  EXPECT_EQ(TonesOf(900), 2);
  EXPECT_EQ(machine.commandLines.size(), 4u);
  EXPECT_EQ(s.mips16, 10.0f);
  EXPECT_EQ(s.mips32, 20.0f);
  EXPECT_TRUE(Contains(kvtest::ScreenText(machine), kNoteText));
  EXPECT_EQ(machine.CursorRow(), 21);
  EXPECT_EQ(machine.CursorCol(), 1);
}

TEST_F(FlowTest, ClosingNoteClosesTheResultsWindow) {
  // Class 2 gets neither memory warning, so the script is just two title keys and Esc on the
  // results.
  machine.cpuGeneration = 2;
  Keys("xx\x1b");
  kv::MainSequence(s);
  EXPECT_EQ(kvtest::CompareWithFixture(machine, "closing_note.txt"), "");
  EXPECT_EQ(machine.CursorRow(), 21);
  EXPECT_EQ(machine.CursorCol(), 1);
  EXPECT_EQ(s.console.Foreground(), 7);
  EXPECT_EQ(s.console.Background(), 0);
}

TEST_F(FlowTest, ExitOnAWarningEndsWithoutTestsAndLeavesTheDialog) {
  machine.extendedMemoryKb = 512;
  Keys("xxE");
  EXPECT_EQ(kv::MainSequence(s), kv::kErrorEndStatus);
  EXPECT_TRUE(machine.commandLines.empty());
  const std::string screen = kvtest::ScreenText(machine);
  EXPECT_TRUE(Contains(screen, "(C)ontinue or (E)xit?"));
  EXPECT_FALSE(Contains(screen, kNoteText));
  EXPECT_EQ(machine.CursorRow(), 21);
  EXPECT_EQ(machine.CursorCol(), 1);
}

// Esc is the way back: on the expanded-memory warning's first page it asks to leave, so
// Continue after it ends the program as Esc on the title does, without tests or note.
TEST_F(FlowTest, EscOnTheFirstWarningPageThenContinueEndsWithoutTests) {
  machine.InstallEmm(0xD000, "EMMXXXX0", 0);
  Keys(std::string("xx\x1b") + "c");
  EXPECT_EQ(kv::MainSequence(s), 0);
  EXPECT_TRUE(machine.commandLines.empty());
  EXPECT_EQ(machine.PendingKeys(), 0u);
  const std::string screen = kvtest::ScreenText(machine);
  EXPECT_TRUE(Contains(screen, "(C)ontinue or (E)xit?"));
  EXPECT_FALSE(Contains(screen, kNoteText));
  EXPECT_EQ(machine.CursorRow(), 21);
  EXPECT_EQ(machine.CursorCol(), 1);
}

TEST_F(FlowTest, MissingTestProgramShowsTheFileNotFoundDialogAndEndsWithTheErrorStatus) {
  machine.RemoveProgram("KV1.EXE");
  // Two keys for the title and one to close the error dialog.
  Keys("xxx");
  // RunKvlite is given the machine and not the fixture's session, so the outcome is read from its
  // status and from the machine; s says nothing about this run.
  EXPECT_EQ(kv::RunKvlite(machine), kv::kErrorEndStatus);
  // The missing program is noticed before a pass is started, so no command line is recorded.
  EXPECT_TRUE(machine.commandLines.empty());
  ASSERT_EQ(machine.seen.size(), 3u);
  EXPECT_TRUE(Contains(machine.seen[2], "   The file KV1.EXE was not found."));
  EXPECT_TRUE(Contains(machine.seen[2], "Press any key to continue"));
  const std::string screen = kvtest::ScreenText(machine);
  EXPECT_TRUE(Contains(screen, "The file KV1.EXE was not found."));
  EXPECT_FALSE(Contains(screen, kNoteText));
  EXPECT_EQ(machine.CursorRow(), 21);
  EXPECT_EQ(machine.CursorCol(), 1);
}

TEST_F(FlowTest, PassWithoutResultNamesTheProgramAndLeavesNoResultFile) {
  machine.AddProgram("KV34.EXE", [](pc::TestMachine& m, const Args& args, std::string&) {
    // Its calibration pass writes a record, its test pass refuses the count.
    if (args.at(0) != "30000") return 2;
    m.WriteFile("KV&&VVVQ.$$$", "1000.000000");
    return 0;
  });
  Keys("xxx");
  EXPECT_EQ(kv::MainSequence(s), kv::kErrorEndStatus);
  EXPECT_EQ(machine.commandLines.size(), 4u);
  ASSERT_EQ(machine.seen.size(), 3u);
  EXPECT_TRUE(Contains(machine.seen[2], "The test program KV34.EXE did not"));
  EXPECT_FALSE(machine.CanOpenForReading(passes::kResultFile));
}

TEST_F(FlowTest, FailedStartShowsTheUnexpectedErrorWithItsNumber) {
  machine.startErrors["kv1.exe"] = 7;
  Keys("xxx");
  EXPECT_EQ(kv::MainSequence(s), kv::kErrorEndStatus);
  ASSERT_EQ(machine.seen.size(), 3u);
  EXPECT_TRUE(Contains(machine.seen[2], "unexpected error #7. Please contact"));
  EXPECT_EQ(machine.commandLines.size(), 1u);
}

// A test program that is not the program of its test, damaged or of another kind, is named
// before any pass, and the run ends there, as without a program: each program is asked for
// the kind its test runs, after both were found, and a class without the 32-bit test never
// asks for kv34.exe.
TEST_F(FlowTest, ATestProgramThatIsNotItsTestsIsNamedBeforeAnyPassAndEndsTheRun) {
  using What = pc::ProgramFault::What;
  using Kind = pc::ProgramKind;
  struct Case {
    const char* name;
    int cpuGeneration;
    const char* program;
    pc::ProgramFault fault;
    const char* shown;  // on the dialog's screen
    std::vector<std::pair<std::string, Kind>> asked;
  };
  const Case cases[] = {
      {"kv34.exe a copy of kv1.exe",
       4,
       "KV34.EXE",
       {What::kWrongKind, Kind::kOwn, "a 64-bit x86-64 program", "a 32-bit i386 program"},
       "of this machine's 32-bit",
       {{"KV1.EXE", Kind::kOwn}, {"KV34.EXE", Kind::kThirtyTwoBit}}},
      {"kv1.exe a copy of kv34.exe",
       4,
       "kv1.exe",
       {What::kWrongKind, Kind::kOwn, "a 32-bit i386 program", "a 64-bit x86-64 program"},
       "as KVLITE is",
       {{"KV1.EXE", Kind::kOwn}}},
      {"kv2.exe damaged",
       2,
       "KV2.EXE",
       {What::kDamaged, Kind::kOwn, "it is empty", ""},
       "damaged: it is empty.",
       {{"KV2.EXE", Kind::kOwn}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WitnessMachine m;
    m.AddProgram("KV1.EXE", WritesRates("17570.000000"));
    m.AddProgram("KV2.EXE", WritesRates("17570.000000"));
    m.AddProgram("KV34.EXE", WritesRates("35140.000000"));
    m.cpuGeneration = c.cpuGeneration;
    m.programFaults[c.program] = c.fault;
    // A fault of kv34.exe that no class without the 32-bit test asks for.
    if (c.cpuGeneration == 2)
      m.programFaults["KV34.EXE"] = {What::kDamaged, Kind::kOwn, "it is empty", ""};
    for (int key = 1; key <= 3; ++key) m.AddChar('x', 1000.0 * key);
    kv::Session session(m);
    EXPECT_EQ(kv::MainSequence(session), kv::kErrorEndStatus);
    EXPECT_TRUE(m.commandLines.empty());
    EXPECT_EQ(m.faultQuestions, c.asked);
    ASSERT_EQ(m.seen.size(), 3u);
    EXPECT_TRUE(Contains(m.seen[2], "Error Message"));
    EXPECT_TRUE(Contains(m.seen[2], c.shown)) << m.seen[2];
    EXPECT_TRUE(Contains(m.seen[2], "Press any key to continue"));
    EXPECT_EQ(m.PendingKeys(), 0u);
    EXPECT_FALSE(Contains(kvtest::ScreenText(m), kNoteText));
  }
}

// 0 after a normal end, the error status after any run that the error trap ended.
TEST(ExitStatusTest, IsZeroOnlyAfterANormalEnd) {
  struct Case {
    const char* name;
    const char* commandTail;
    std::string keys;
    std::function<void(pc::TestMachine&)> setUp;
    int status;
  };
  const Case cases[] = {
      {"Esc on the results", "", "xx\x1b", [](pc::TestMachine&) {}, 0},
      {"Esc on the title", "", "\x1b", [](pc::TestMachine&) {}, 0},
      {"version", "V", "", [](pc::TestMachine&) {}, 0},
      {"test option, Esc on the results and the title", "T", "\x1b\x1b", [](pc::TestMachine&) {},
       0},
      {"Exit on a warning", "", "xxE", [](pc::TestMachine& m) { m.extendedMemoryKb = 512; },
       kv::kErrorEndStatus},
      {"a pass without a rating", "", "xxx",
       [](pc::TestMachine& m) {
         m.AddProgram("KV34.EXE", [](pc::TestMachine&, const Args&, std::string&) { return 1; });
       },
       kv::kErrorEndStatus},
      {"test option and a pass without a rating", "T", "x",
       [](pc::TestMachine& m) { m.RemoveProgram("KV1.EXE"); }, kv::kErrorEndStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::TestMachine m;
    m.AddProgram("KV1.EXE", WritesRates("17570.000000"));
    m.AddProgram("KV34.EXE", WritesRates("35140.000000"));
    m.commandTail = c.commandTail;
    double at = 1000;
    // The time is advanced before it is used, so the first key comes at 2000 ms and the next at
    // 3000.
    for (char key : c.keys) m.AddChar(key, at += 1000);
    // Runs after the standard programs are in place, so that a case can replace or remove one of
    // them.
    c.setUp(m);
    EXPECT_EQ(kv::RunKvlite(m), c.status);
  }
}

TEST_F(FlowTest, EscOnTheFirstTitlePageEndsWithoutTesting) {
  Keys("\x1b");
  EXPECT_EQ(kv::MainSequence(s), 0);
  EXPECT_TRUE(machine.commandLines.empty());
  EXPECT_EQ(machine.seen.size(), 1u);
  EXPECT_FALSE(Contains(kvtest::ScreenText(machine), kNoteText));
  EXPECT_EQ(machine.CursorRow(), 21);
  EXPECT_EQ(machine.CursorCol(), 1);
}

TEST_F(FlowTest, VersionOptionLeavesTheCursorAfterTheVersionText) {
  machine.commandTail = " v";
  // The text must start where the cursor already is, and the row must stay the same, unlike the
  // other endings, which go to row 21. It is 29 characters long, so starting in column 5 it leaves
  // the cursor in column 5 + 29 = 34.
  machine.SetCursor(3, 5);
  kv::MainSequence(s);
  EXPECT_TRUE(machine.commandLines.empty());
  EXPECT_EQ(kvtest::RowText(machine, 3), "    Kirvello Lite version 1.00.12");
  EXPECT_EQ(machine.CursorRow(), 3);
  EXPECT_EQ(machine.CursorCol(), 34);
  EXPECT_EQ(s.console.Foreground(), 7);
}

TEST_F(FlowTest, TestOptionRunsTheTestsBeforeTheTitleAndAgainAfterIt) {
  machine.commandTail = "T";
  // Esc on the first results screen, the two title pages, Esc on the second results screen.
  Keys("\x1bxx\x1b");
  kv::MainSequence(s);
  // Two full rounds of four passes, one before the title and one after it.
  EXPECT_EQ(machine.commandLines.size(), 8u);
  ASSERT_EQ(machine.seen.size(), 4u);
  EXPECT_TRUE(Contains(machine.seen[0], kResultsText));
  EXPECT_FALSE(Contains(machine.seen[0], kTitleText));
  EXPECT_TRUE(Contains(machine.seen[1], kTitleText));
  EXPECT_TRUE(Contains(machine.seen[3], kResultsText));
  EXPECT_TRUE(Contains(kvtest::ScreenText(machine), kNoteText));
}

// The Esc that closes the information menu tells the next key wait, whichever it is, to take
// its Esc as part of closing the menu: after F1 on the test option's first results, Esc on the
// first title page shows the second page, and the Esc there is a quit again.
TEST_F(FlowTest, TestOptionEscOnTheTitleAfterTheMenuOnTheResultsClosesOnlyTheMenu) {
  machine.commandTail = "T";
  machine.AddExtended(pc::scan::kF1, nextKeyMs);
  nextKeyMs += 1000;
  // Esc closes the menu, Esc leaves the results screen, Esc on each title page.
  Keys("\x1b\x1b\x1b\x1b");
  EXPECT_EQ(kv::MainSequence(s), 0);
  EXPECT_EQ(machine.commandLines.size(), 4u);
  ASSERT_EQ(machine.seen.size(), 5u);
  EXPECT_TRUE(Contains(machine.seen[1], "Information Menu"));
  EXPECT_TRUE(Contains(machine.seen[2], kResultsText));
  EXPECT_TRUE(Contains(machine.seen[3], kTitleText));
  EXPECT_TRUE(Contains(machine.seen[4], "Kirvello Plus (tm)"));
  EXPECT_TRUE(Contains(kvtest::ScreenText(machine), kNoteText));
}

// Unlike a test run without warnings, this one has a single round of four passes and ends after
// the first results screen, so one Esc is the whole script.
TEST_F(FlowTest, TestOptionContinuesWarningsWithoutDialogsAndSkipsTheTitle) {
  machine.commandTail = "T";
  machine.extendedMemoryKb = 0;
  machine.InstallEmm(0xD000, "EMMXXXX0", 0);
  Keys("\x1b");
  kv::MainSequence(s);
  EXPECT_EQ(machine.commandLines.size(), 4u);
  // No tone means that no warning dialog was opened, and emmWarned shows that the expanded-memory
  // warning was raised all the same.
  EXPECT_EQ(TonesOf(900), 0);
  EXPECT_TRUE(s.emmWarned);
  EXPECT_EQ(SeenWith(kTitleText), 0);
  const std::string screen = kvtest::ScreenText(machine);
  EXPECT_FALSE(Contains(screen, kTitleText));
  EXPECT_FALSE(Contains(screen, "Warning Message"));
  EXPECT_TRUE(Contains(screen, kNoteText));
}

TEST_F(FlowTest, TestOptionShowsAndEndsOnAnErrorThatIsNotAWarning) {
  struct Case {
    const char* name;
    std::function<void(pc::TestMachine&)> setUp;
    size_t commandsRun;
  };
  const Case cases[] = {
      {"missing program", [](pc::TestMachine& m) { m.RemoveProgram("kv34.exe"); }, 0},
      {"no result",
       [](pc::TestMachine& m) {
         m.AddProgram("KV34.EXE", [](pc::TestMachine&, const Args&, std::string&) { return 2; });
       },
       3},
      {"failed start", [](pc::TestMachine& m) { m.startErrors["KV1.EXE"] = 5; }, 1},
      {"a program that is not its test's",
       [](pc::TestMachine& m) {
         m.programFaults["kv34.exe"] = {pc::ProgramFault::What::kWrongKind, pc::ProgramKind::kOwn,
                                        "a 64-bit x86-64 program", "a 32-bit i386 program"};
       },
       0},
      {"ended by a signal",
       [](pc::TestMachine& m) {
         m.AddProgram("KV1.EXE", [](pc::TestMachine&, const Args&, std::string&) {
           return pc::TestMachine::FakeEnd::Killed(25, "SIGXFSZ");
         });
       },
       1},
      {"past its time limit",
       [](pc::TestMachine& m) {
         m.AddProgram("KV1.EXE", [](pc::TestMachine&, const Args&, std::string&) {
           return pc::TestMachine::FakeEnd::Endless();
         });
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WitnessMachine m;
    m.AddProgram("KV1.EXE", WritesRates("17570.000000"));
    m.AddProgram("KV34.EXE", WritesRates("35140.000000"));
    c.setUp(m);
    m.commandTail = "t";
    m.idleLimitMs = 1000;
    m.AddChar('x');  // the key that closes the dialog
    kv::Session session(m);
    EXPECT_EQ(kv::MainSequence(session), kv::kErrorEndStatus);
    EXPECT_EQ(m.commandLines.size(), c.commandsRun);
    EXPECT_EQ(m.tones.size(), 1u);
    EXPECT_EQ(m.PendingKeys(), 0u);
    const std::string screen = kvtest::ScreenText(m);
    EXPECT_TRUE(Contains(screen, "Error Message"));
    EXPECT_FALSE(Contains(screen, kTitleText));
    EXPECT_FALSE(m.CanOpenForReading(passes::kResultFile));
    EXPECT_EQ(m.CursorRow(), 21);
    EXPECT_EQ(m.CursorCol(), 1);
  }
}

// --- the F1 trap ---

TEST_F(FlowTest, HelpTrapRestoresTheScreenClearsTheMenuKeyAndEnablesAllTraps) {
  s.win = kv::WindowAt(kv::kMainWindow, 15, 0, kv::FrameDouble);
  kv::DrawWindow(s, 0);
  s.console.PrintAt(10, 23, "This System");
  const std::string before = kvtest::ScreenText(machine);
  s.menuKey = "x";
  // F2 inside the menu is an ordinary key there: the traps are off while a handler runs.
  int analysisServed = 0;
  s.console.Traps().Attach(kv::TrapKey::kF2, [&] { ++analysisServed; });
  s.console.Traps().EnableAll();
  machine.AddExtended(pc::scan::kF2, nextKeyMs);
  nextKeyMs += 1000;
  Keys("\x1b");
  EXPECT_EQ(kv::HelpTrap(s), kv::TrapEnd::kMenuClosed);
  ASSERT_EQ(machine.seen.size(), 2u);
  EXPECT_NE(machine.seen[1], before);  // the menu was up while it waited
  EXPECT_EQ(analysisServed, 0);
  EXPECT_EQ(kvtest::ScreenText(machine), before);
  EXPECT_EQ(s.menuKey, "");
  for (kv::TrapKey key : {kv::TrapKey::kF1, kv::TrapKey::kF2, kv::TrapKey::kF3})
    EXPECT_TRUE(s.console.Traps().Enabled(key));
}

}  // namespace
