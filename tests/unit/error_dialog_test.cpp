// The error dialogs on the test face: every dialog's rows and colours, the two file-not-found
// layouts, the dialogs of a pass without a rating, the unexpected error, the tone, the
// Continue/Exit question's keys and the test option.
#include "frontend/flow/error_dialog.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/screen_test.h"

namespace {

using kvtest::Cells;
using kvtest::ColourRow;

// The expected text must be written without trailing blanks: BodyText strips them from the
// screen's side only, so an expected text that ends in one could not match. Leading blanks do
// count, as in the three that indent a paragraph. An empty text states that the row is blank.
struct BodyRow {
  int row;
  std::string text;  // from column 23, trailing blanks not significant
};

// Reads the 37 columns from 23 to 59 and drops the blanks the row is padded with, so a blank row
// comes back as "". Column 60 belongs to the frame and is left out, which means that text running
// onto the frame goes unnoticed here and needs a check of its own.
std::string BodyText(const pc::Machine& m, int row) {
  std::string text = Cells(m, row, 23, 59);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Rows that are not listed are not looked at. That is why many lists close with an empty row just
// below the text: it fails when a longer text spills into it. EXPECT_EQ lets the remaining rows be
// compared after a mismatch, and the row number tells which one differed.
void ExpectBody(const pc::Machine& m, const std::vector<BodyRow>& rows) {
  for (const BodyRow& r : rows) EXPECT_EQ(BodyText(m, r.row), r.text) << "row " << r.row;
}

// The red double-framed window, its title in yellow and the body in bright white.
void ExpectDialogFrame(const pc::Machine& m, int titleCol, const std::string& title) {
  // The window spans rows 5 to 20 and columns 21 to 60. One corner and one cell of the right edge
  // stand for the frame here; the bottom border carries the prompt, so each test checks it with
  // its own wording.
  EXPECT_EQ(Cells(m, 5, 21, 22), "╔═");
  EXPECT_EQ(Cells(m, 12, 60, 60), "║");
  // The last column is derived from the title's length: "Error Message" has 13 letters, so from
  // column 35 it ends at 47. size() counts bytes, which equals columns only while titles are plain
  // ASCII.
  EXPECT_EQ(Cells(m, 6, titleCol, titleCol + static_cast<int>(title.size()) - 1), title);
  // A colour run is written as the attribute in hex, "x" and the number of cells. 4E is yellow on
  // red, so a 13-letter title expects "4Ex13", a single run with no other colour inside it.
  EXPECT_EQ(ColourRow(m, 6, titleCol, titleCol + static_cast<int>(title.size()) - 1),
            "4Ex" + std::to_string(title.size()));
  // Row 8 is the first body row. All 38 cells between the two frame columns must share one
  // attribute, the blank ones too.
  EXPECT_EQ(ColourRow(m, 8, 22, 59), "4Fx38");
  // The row above the window must still be blank, so a window drawn one row too high fails here.
  EXPECT_EQ(Cells(m, 4, 21, 60), std::string(40, ' '));
}

struct DialogTest : ::testing::Test {
  // The machine and session must be declared before the reference below, because members are
  // initialised in declaration order and s is bound to what t returns. GoogleTest builds a new
  // fixture for each test, but not for each turn of a loop inside one, so the tests that loop make
  // a ScreenTest per case.
  kvtest::ScreenTest t;
  kv::Session& s = t.s();
};

TEST_F(DialogTest, FileNotFoundShortAndLongLayouts) {
  struct Case {
    // Given in lower case although the expected rows show capitals, so the case also covers the
    // dialog's change to upper case.
    const char* checkedFile;
    std::vector<BodyRow> body;
  };
  const Case cases[] = {
      {"kv1.exe",
       {{8, "   The file KV1.EXE was not found."},
        {9, "It must be in the same directory"},
        {10, "that KVLITE.EXE is in before running"},
        {11, "KVLITE."},
        {12, ""}}},
      // At 11 characters the short layout's row 8 reaches the right edge, column 60.
      {"abcdefg.exe",
       {{8, "   The file ABCDEFG.EXE was not found"}, {9, "It must be in the same directory"}}},
      {"abcdefgh.exe",
       {{8, "   The file ABCDEFGH.EXE was not"},
        {9, "found. It must be in the same direc-"},
        {10, "tory that KVLITE.EXE is in before"},
        {11, "running KVLITE."},
        {12, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checkedFile);
    // A new machine per case: on a shared one the previous window would still be on the screen and
    // its tone would still be counted.
    kvtest::ScreenTest fresh;
    fresh.s().checkedFile = c.checkedFile;
    // The key has to be queued before the call, since ErrorDialog returns only once it has been
    // read. The check for no pending keys below shows that the dialog did take it.
    fresh.machine.AddChar('x');
    EXPECT_EQ(kv::ErrorDialog(fresh.s(), 53), kv::DialogAnswer::kDismissed);
    ExpectDialogFrame(fresh.machine, 35, "Error Message");
    ExpectBody(fresh.machine, c.body);
    // Row 8 holds 12 cells up to the name, the name, 14 cells of " was not found" and a full stop.
    // With 11 characters that is 37 cells, filling columns 23 to 59, and the stop replaces the
    // frame at column 60. KV1.EXE has 7, so its stop stands at column 56; 12 characters switch to
    // the long layout. In both of those cases the frame stays whole.
    EXPECT_EQ(Cells(fresh.machine, 8, 60, 60), std::string(c.checkedFile).size() == 11 ? "." : "║");
    EXPECT_EQ(Cells(fresh.machine, 20, 21, 60), "╚═════ Press any key to continue ══════╝");
    EXPECT_EQ(ColourRow(fresh.machine, 20, 21, 60), "4Fx40");
    EXPECT_EQ(fresh.machine.PendingKeys(), 0u);
    // ASSERT rather than EXPECT, because the next lines read tones[0], which must not be touched
    // when the list is empty.
    ASSERT_EQ(fresh.machine.tones.size(), 1u);
    EXPECT_EQ(fresh.machine.tones[0].frequency, 900);
    EXPECT_EQ(fresh.machine.tones[0].ticks, 2);
  }
}

struct PassDialogCase {
  // Becomes the last part of the test's name through the generator at the end of the
  // instantiation, so it must be unique among the cases and made of letters and digits only.
  const char* name;
  int number;
  const char* program;
  pc::ProgramEnd end;
  double limitSeconds;
  // Must list consecutive rows from row 8 with no gaps, blank ones included: the test finds the
  // row after the text from the number of entries.
  std::vector<BodyRow> body;
  double claimedSeconds = 0.0, ranSeconds = 0.0;  // of a rate its run cannot have measured
};

// Sets the fields by name, so a case reads as how, status, signal and reason. The count of
// disturbances is not set here and keeps its default.
pc::ProgramEnd Ended(pc::ProgramEnd::How how, int status, int signal, const std::string& reason) {
  pc::ProgramEnd end;
  end.how = how;
  end.status = status;
  end.signal = signal;
  end.reason = reason;
  return end;
}

// Holds no screen of its own: the test body makes one for its single case, so nothing needs to
// come from DialogTest.
class PassDialogTest : public ::testing::TestWithParam<PassDialogCase> {};

// Every dialog of a pass without a rating names the program, says what it did and keeps to
// the window: the frame's right edge stands on every row.
TEST_P(PassDialogTest, NamesTheProgramAndWhatItDidWithinTheWindow) {
  const PassDialogCase& c = GetParam();
  kvtest::ScreenTest t;
  // The order of the braces must follow the members of failedPass. The last three values are all
  // doubles, so exchanging two of them would still compile and show only as wrong figures in the
  // text.
  t.s().failedPass = {c.program, c.end, c.limitSeconds, c.claimedSeconds, c.ranSeconds};
  // Stays kv1.exe even in the cases of kv34.exe. Those expect KV34.EXE in the text, so they pass
  // only when the dialog takes the name from failedPass.
  t.s().checkedFile = "kv1.exe";
  t.machine.AddChar('x');
  EXPECT_EQ(kv::ErrorDialog(t.s(), c.number), kv::DialogAnswer::kDismissed);
  ExpectDialogFrame(t.machine, 35, "Error Message");
  ExpectBody(t.machine, c.body);
  // The first row below the text must be blank. With three body rows, 8 to 10, this looks at row
  // 11; a text that grew by a row fails here although every listed row still matches.
  EXPECT_EQ(BodyText(t.machine, 8 + static_cast<int>(c.body.size())), "");
  // Covers each row between the top border at 5 and the bottom one at 20. ExpectBody stops at
  // column 59, so a text one cell too wide would be caught only here.
  for (int row = 6; row <= 19; ++row) EXPECT_EQ(Cells(t.machine, row, 60, 60), "║") << row;
  EXPECT_EQ(Cells(t.machine, 20, 21, 60), "╚═════ Press any key to continue ══════╝");
  EXPECT_EQ(t.machine.PendingKeys(), 0u);
  EXPECT_EQ(t.machine.tones.size(), 1u);
}

using How = pc::ProgramEnd::How;

// The number picks the text, not the way the program ended: 243 and 245 get the same clean exit of
// kv1.exe and expect different words. The figures fix the formatting. A limit of 69.6 is shown as
// 70, so it is rounded and not cut; 2.0 and 0.051 become 2.00 and 0.05. A system reason is put in
// mid-sentence, hence "Exec" turns into "exec". The reason of 45 letters starts on a row of its
// own, fills its 37 columns and leaves 8 for the next.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, PassDialogTest,
    ::testing::Values(PassDialogCase{"NoResult",
                                     242,
                                     "kv34.exe",
                                     Ended(How::kExited, 2, 0, ""),
                                     60,
                                     {{8, "   The test program KV34.EXE did not"},
                                      {9, "leave a result. It may have refused"},
                                      {10, "its run count or failed to start on"},
                                      {11, "this system."}}},
                      PassDialogCase{"EndedWithAStatus",
                                     240,
                                     "kv1.exe",
                                     Ended(How::kExited, 1, 0, ""),
                                     60,
                                     {{8, "   The test program KV1.EXE ended"},
                                      {9, "with status 1. A pass that fails"},
                                      {10, "gives no rating."}}},
                      PassDialogCase{"KilledBySignal",
                                     241,
                                     "kv34.exe",
                                     Ended(How::kSignalled, 0, 25, "SIGXFSZ"),
                                     60,
                                     {{8, "   The test program KV34.EXE was"},
                                      {9, "killed by signal 25 (SIGXFSZ). A pass"},
                                      {10, "that fails gives no rating."}}},
                      PassDialogCase{"NotARate",
                                     243,
                                     "kv1.exe",
                                     Ended(How::kExited, 0, 0, ""),
                                     60,
                                     {{8, "   The test program KV1.EXE left a"},
                                      {9, "record that is not a rate. A rating"},
                                      {10, "is taken only from a rate in the form"},
                                      {11, "the test programs write."}}},
                      PassDialogCase{"CannotStart",
                                     244,
                                     "kv34.exe",
                                     Ended(How::kNotStarted, 0, 0, "Exec format error"),
                                     60,
                                     {{8, "   The test program KV34.EXE could"},
                                      {9, "not be started: exec format error. A"},
                                      {10, "pass that does not run gives no"},
                                      {11, "rating."}}},
                      // A limit on processes is the system's reason too, never lack of
                      // memory.
                      PassDialogCase{
                          "ProcessLimit",
                          244,
                          "kv1.exe",
                          Ended(How::kNotStarted, 0, 0, "Resource temporarily unavailable"),
                          60,
                          {{8, "   The test program KV1.EXE could not"},
                           {9, "be started: resource temporarily"},
                           {10, "unavailable. A pass that does not run"},
                           {11, "gives no rating."}}},
                      PassDialogCase{"StoppedTooOften",
                                     245,
                                     "kv1.exe",
                                     Ended(How::kExited, 0, 0, ""),
                                     60,
                                     {{8, "   The test program KV1.EXE was"},
                                      {9, "stopped during its pass three times"},
                                      {10, "in a row. A pass that stands still is"},
                                      {11, "timed wrongly and gives no rating."}}},
                      PassDialogCase{"PastTheTimeLimit",
                                     246,
                                     "kv1.exe",
                                     Ended(How::kPastLimit, 0, 9, "SIGKILL"),
                                     69.6,
                                     {{8, "   The test program KV1.EXE ran past"},
                                      {9, "its time limit of 70 seconds and was"},
                                      {10, "ended, with every program it started."}}},
                      // A record written without the work: a rate of 60000000 for 120000000
                      // loops claims 2 s of a run that lasted 0.05 s.
                      PassDialogCase{"RateItsRunCannotHaveMeasured",
                                     247,
                                     "kv1.exe",
                                     Ended(How::kExited, 0, 0, ""),
                                     60,
                                     {{8, "   The test program KV1.EXE left a"},
                                      {9, "rate that its run cannot have"},
                                      {10, "measured: its loops at that rate take"},
                                      {11, "2.00 seconds, and it ran 0.05"},
                                      {12, "seconds. A rating is taken only from"},
                                      {13, "a rate the system saw it measure."}},
                                     2.0,
                                     0.051},
                      PassDialogCase{"ReplacedDuringTheRun",
                                     251,
                                     "kv1.exe",
                                     Ended(How::kReplaced, 0, 0, "another file is at its name now"),
                                     60,
                                     {{8, "   The test program KV1.EXE was"},
                                      {9, "replaced during the run: another file"},
                                      {10, "is at its name now. A run rates the"},
                                      {11, "programs it began with, or none."}}},
                      // A reason longer than a row is broken where the row ends.
                      PassDialogCase{"ReasonLongerThanARow",
                                     244,
                                     "kv1.exe",
                                     Ended(How::kNotStarted, 0, 0, std::string(45, 'x')),
                                     60,
                                     {{8, "   The test program KV1.EXE could not"},
                                      {9, "be started:"},
                                      {10, std::string(37, 'x')},
                                      {11, "xxxxxxxx. A pass that does not run"},
                                      {12, "gives no rating."}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs two keys: the first closes the warning page and the second answers the question on the
// page after it. When the call returns, the screen holds only the second page, so the first one is
// examined on another machine.
TEST_F(DialogTest, ExpandedMemoryWarningShowsTwoPagesWithOneToneThenAsks) {
  t.machine.AddChar('x');
  t.machine.AddChar('c');
  const kv::DialogAnswer answer = kv::ErrorDialog(s, 239);

  // The first page, seen through a dialog whose first key did not come.
  kvtest::ScreenTest first;
  // No key is queued here, so the dialog waits on its first page until the idle limit makes the
  // machine throw ScriptExhausted. The page is still on the screen afterwards, and the small limit
  // keeps the wait short.
  first.machine.idleLimitMs = 10;
  EXPECT_THROW(kv::ErrorDialog(first.s(), 239), pc::ScriptExhausted);
  ExpectDialogFrame(first.machine, 33, "Warning Message");
  ExpectBody(first.machine, {{8, "   You should remove the expanded"},
                             {9, "memory management driver that is"},
                             {10, "installed on this system before"},
                             {11, "continuing. Some expanded memory"},
                             {12, "management (EMM) software on some"},
                             {13, "PC's can cause unpredictable results"},
                             {14, "including the display of DOS exten-"},
                             {15, "der errors on the screen and/or the"},
                             {16, "reporting of lower and/or unreliable"},
                             {17, "test results."},
                             {18, ""},
                             {19, ""}});
  EXPECT_EQ(Cells(first.machine, 20, 27, 53), " Press any key to continue ");

  ExpectDialogFrame(t.machine, 32, "For Best Results");
  // This text takes every row down to 19, directly above the bottom border, so it cannot grow by a
  // row. Row 7, between the title and the text, must stay blank.
  ExpectBody(t.machine, {{7, ""},
                         {8, "   We recommend that you do the fol-"},
                         {9, "lowing because some system-level"},
                         {10, "software can cause unreliable test"},
                         {11, "results when running Kirvello Lite"},
                         {12, "(or any other benchmark software):"},
                         {13, ""},
                         {14, "1. Backup your AUTOEXEC.BAT and CON-"},
                         {15, "   FIG.SYS files."},
                         {16, "2. Remove TSR and EMM software (like"},
                         {17, "   EMM386, QEMM386, 386Max) from"},
                         {18, "   AUTOEXEC.BAT and CONFIG.SYS."},
                         {19, "3. Reboot the system and run KVLITE."}});
  EXPECT_EQ(Cells(t.machine, 20, 21, 60), "╚═══════ (C)ontinue or (E)xit? ════════╝");
  // Only the two answer letters are yellow. From column 29 come 2 cells of blank and bracket, C at
  // column 31, 13 cells up to the second bracket, E at column 45 and 6 cells to the end: 23 in
  // all, which reaches column 51.
  EXPECT_EQ(ColourRow(t.machine, 20, 29, 51), "4Fx2 4Ex1 4Fx13 4Ex1 4Fx6");
  // One tone for both pages together: turning to the second page makes no sound.
  EXPECT_EQ(t.machine.tones.size(), 1u);
  EXPECT_EQ(answer, kv::DialogAnswer::kContinue);
}

// Esc is the way back everywhere: on the first page it asks to leave, so Continue after it
// starts nothing again, and Exit stays Exit.
TEST_F(DialogTest, EscOnTheFirstExpandedMemoryPageAsksToLeave) {
  struct Case {
    // The first key goes to the warning page, the letter to the question on the second page.
    char firstKey, letter;
    kv::DialogAnswer answer;
  };
  using kv::DialogAnswer;
  for (const Case& c :
       {Case{'x', 'c', DialogAnswer::kContinue}, Case{'\x1b', 'c', DialogAnswer::kQuit},
        Case{'\x1b', 'E', DialogAnswer::kExit}}) {
    // The key is printed as a number because Esc is a control character that would not show in the
    // message; it appears as 27.
    SCOPED_TRACE(testing::Message() << int(c.firstKey) << " " << c.letter);
    kvtest::ScreenTest fresh;
    fresh.machine.AddChar(c.firstKey);
    fresh.machine.AddChar(c.letter);
    // Esc does not skip the second page. The two Esc cases differ only in their letter and still
    // get different answers, so the letter must have been read.
    EXPECT_EQ(kv::ErrorDialog(fresh.s(), 239), c.answer);
  }
}

TEST_F(DialogTest, ExtendedMemoryWarningsShareOneText) {
  // Both numbers must give the same text, prompt and answer; a change to the wording of one has to
  // be made for the other too.
  for (int number : {248, 249}) {
    SCOPED_TRACE(number);
    kvtest::ScreenTest fresh;
    // One key is enough: unlike 239, these warnings put their question on the first page.
    fresh.machine.AddChar('C');
    const kv::DialogAnswer answer = kv::ErrorDialog(fresh.s(), number);
    ExpectDialogFrame(fresh.machine, 33, "Warning Message");
    ExpectBody(fresh.machine, {{8, "   There may not be sufficient ex-"},
                               {9, "tended memory to run the VELO*32"},
                               {10, "test.  If you continue, results may"},
                               {11, "be unpredictable including the pos-"},
                               {12, "sible display of warning messages on"},
                               {13, "the screen."},
                               {14, ""},
                               {15, "   However, if HIMEM.SYS is in-"},
                               {16, "stalled and at least 1Mb of extended"},
                               {17, "memory has not been used by other"},
                               {18, "programs, then the VELO*32 test"},
                               {19, "should run reliably."}});
    EXPECT_EQ(Cells(fresh.machine, 20, 29, 51), " (C)ontinue or (E)xit? ");
    EXPECT_EQ(fresh.machine.tones.size(), 1u);
    EXPECT_EQ(answer, kv::DialogAnswer::kContinue);
  }
}

TEST_F(DialogTest, OnlyTheLettersCAndEAnswerTheQuestion) {
  struct Case {
    char letter;
    kv::DialogAnswer answer;
  };
  using kv::DialogAnswer;
  for (const Case& c : {Case{'c', DialogAnswer::kContinue}, Case{'C', DialogAnswer::kContinue},
                        Case{'e', DialogAnswer::kExit}, Case{'E', DialogAnswer::kExit}}) {
    SCOPED_TRACE(c.letter);
    kvtest::ScreenTest fresh;
    // Enter, Esc, function keys (their traps are off) and other letters are read and dropped.
    fresh.machine.AddChar('\r');
    // Esc gives no answer at a question. It means leaving only on the first page of dialog 239,
    // which asks nothing.
    fresh.machine.AddChar('\x1b');
    fresh.machine.AddExtended(pc::scan::kF1);
    fresh.machine.AddExtended(pc::scan::kF10);
    fresh.machine.AddChar('x');
    fresh.machine.AddChar(c.letter);
    // Queued behind the answer to show that the dialog stops reading there and leaves later keys
    // for whoever reads next.
    fresh.machine.AddChar('z');
    EXPECT_EQ(kv::ErrorDialog(fresh.s(), 248), c.answer);
    fresh.machine.PollKeys();
    // Seven keys were queued: five are dropped, the sixth is the answer and the seventh is left. A
    // count of 0 would mean that the dialog read past its answer, a higher one that it answered
    // too early.
    EXPECT_EQ(fresh.machine.BufferedKeys(), 1u);  // the key after the answer
  }
}

TEST_F(DialogTest, QuestionWaitsWithoutALetter) {
  t.machine.AddChar('\r');
  t.machine.AddChar('\x1b');
  t.machine.idleLimitMs = 100;
  // The exception is the proof of waiting: had Enter or Esc counted as an answer, the call would
  // have returned and nothing would be thrown.
  EXPECT_THROW(kv::ErrorDialog(s, 249), pc::ScriptExhausted);
}

TEST_F(DialogTest, No32BitProgramsSaysWhyVelo32IsLeftOutAndWaitsForAKey) {
  t.machine.AddChar('x');
  // Any key closes this notice and the answer is kDismissed, as for the errors, although its text
  // speaks of results still to come. There is no Continue or Exit to choose.
  EXPECT_EQ(kv::ErrorDialog(s, 250), kv::DialogAnswer::kDismissed);
  ExpectDialogFrame(t.machine, 32, "No 32-Bit Programs");
  ExpectBody(t.machine, {{8, "   This processor or the system's"},
                         {9, "kernel runs no 32-bit programs: it"},
                         {10, "refused to start KV34.EXE."},
                         {11, ""},
                         {12, "   The VELO*32 test is left out. The"},
                         {13, "results show the VELO*16 rating of"},
                         {14, "this system only."},
                         {15, ""}});
  EXPECT_EQ(Cells(t.machine, 20, 27, 53), " Press any key to continue ");
  EXPECT_EQ(t.machine.PendingKeys(), 0u);
}

// A test program that is not its test's: what it is, what its test runs and where that kind
// comes from, or how it is damaged; then a key ends it.
TEST_F(DialogTest, AProgramThatIsNotItsTestsSaysWhatItIsAndWhatItsTestRuns) {
  using What = pc::ProgramFault::What;
  using Kind = pc::ProgramKind;
  struct Case {
    const char* name;
    int number;
    const char* program;
    // Its parts are what is wrong, the kind the test needs, what the file is and what it should
    // be. For a damaged file the third part holds the damage and the last is empty.
    pc::ProgramFault fault;
    std::vector<BodyRow> body;
  };
  // The kind decides how the needed program is explained: kThirtyTwoBit gives "of this machine's
  // 32-bit mode", kOwn gives "as KVLITE is". The damaged case is also of kThirtyTwoBit but shows
  // neither phrase, only the damage inserted after "damaged:" and closed with a full stop.
  const Case cases[] = {
      {"Kv34OfAnotherKind",
       252,
       "kv34.exe",
       {What::kWrongKind, Kind::kThirtyTwoBit, "a 64-bit x86-64 program", "a 32-bit i386 program"},
       {{8, "   The test program KV34.EXE is a"},
        {9, "64-bit x86-64 program, not a 32-bit"},
        {10, "i386 program of this machine's 32-bit"},
        {11, "mode: it is not the program of the"},
        {12, "VELO*32 test. Install Kirvello Lite"},
        {13, "again."},
        {14, ""}}},
      {"Kv1OfAnotherKind",
       252,
       "kv1.exe",
       {What::kWrongKind, Kind::kOwn, "a 32-bit ARM program", "a 64-bit AArch64 program"},
       {{8, "   The test program KV1.EXE is a"},
        {9, "32-bit ARM program, not a 64-bit"},
        {10, "AArch64 program as KVLITE is: it is"},
        {11, "not the program of the VELO*16 test."},
        {12, "Install Kirvello Lite again."},
        {13, ""}}},
      {"Damaged",
       253,
       "kv34.exe",
       {What::kDamaged, Kind::kThirtyTwoBit,
        "it is cut short (4096 bytes where its program needs "
        "15744)",
        ""},
       {{8, "   The test program KV34.EXE is"},
        {9, "damaged: it is cut short (4096 bytes"},
        {10, "where its program needs 15744)."},
        {11, "Install Kirvello Lite again."},
        {12, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::ScreenTest fresh;
    // These dialogs take the program's name from checkedFile, while those of a failed pass take it
    // from failedPass, which is left unset here.
    fresh.s().checkedFile = c.program;
    fresh.s().programFault = c.fault;
    fresh.machine.AddChar('x');
    EXPECT_EQ(kv::ErrorDialog(fresh.s(), c.number), kv::DialogAnswer::kDismissed);
    ExpectDialogFrame(fresh.machine, 35, "Error Message");
    ExpectBody(fresh.machine, c.body);
    EXPECT_EQ(Cells(fresh.machine, 20, 21, 60), "╚═════ Press any key to continue ══════╝");
    EXPECT_EQ(fresh.machine.tones.size(), 1u);
    EXPECT_EQ(fresh.machine.PendingKeys(), 0u);
  }
}

TEST_F(DialogTest, UnexpectedErrorWritesItsNumberAndTheSupportContact) {
  struct Case {
    int number;
    const char* row8;
  };
  // The numbers have one, two and three digits because the row's width depends on them.
  // "unexpected error #255. Please contact" is 18 + 3 + 16 = 37 cells, exactly columns 23 to 59,
  // so a fourth digit would not fit.
  for (const Case& c : {Case{62, "unexpected error #62. Please contact"},
                        Case{11, "unexpected error #11. Please contact"},
                        Case{7, "unexpected error #7. Please contact"},
                        Case{255, "unexpected error #255. Please contact"}}) {
    SCOPED_TRACE(c.number);
    kvtest::ScreenTest fresh;
    fresh.machine.AddChar('x');
    EXPECT_EQ(kv::ErrorDialog(fresh.s(), c.number), kv::DialogAnswer::kDismissed);
    ExpectDialogFrame(fresh.machine, 35, "Error Message");
    ExpectBody(fresh.machine, {{8, c.row8}, {9, "Kirvello Software technical support."}, {10, ""}});
    // With three digits the text ends right beside the frame, so this makes sure that it did not
    // overwrite the edge.
    EXPECT_EQ(Cells(fresh.machine, 8, 60, 60), "║");
    EXPECT_EQ(Cells(fresh.machine, 20, 27, 53), " Press any key to continue ");
    EXPECT_EQ(fresh.machine.PendingKeys(), 0u);
  }
}

TEST_F(DialogTest, TestOptionContinuesTheWarningsUnseenAndShowsEveryEndingError) {
  struct Case {
    // False for the warnings that would ask Continue or Exit; true for the errors, which are shown
    // even with the option on.
    int number;
    bool shown;
  };
  for (const Case& c : {Case{239, false}, Case{248, false}, Case{249, false}, Case{53, true},
                        Case{62, true}, Case{5, true}, Case{240, true}, Case{246, true}}) {
    SCOPED_TRACE(c.number);
    kvtest::ScreenTest fresh;
    fresh.s().autoContinue = true;
    fresh.s().checkedFile = "kv1.exe";
    // Queued in every case for two purposes: a dialog that is shown needs it to return, and one
    // that is passed over must leave it unread.
    fresh.machine.AddChar('x');
    // Taken before the call, so that the comparison afterwards tells whether anything was drawn,
    // whatever the screen held at the start.
    const std::string before = kvtest::ScreenText(fresh.machine);
    EXPECT_EQ(kv::ErrorDialog(fresh.s(), c.number),
              c.shown ? kv::DialogAnswer::kDismissed : kv::DialogAnswer::kContinue);
    EXPECT_EQ(kvtest::ScreenText(fresh.machine) != before, c.shown);
    EXPECT_EQ(fresh.machine.tones.size(), c.shown ? 1u : 0u);
    // A skipped warning leaves the screen, the tones and the key queue as they were. The key still
    // pending shows that the answer kContinue came from the option and not from the keyboard.
    EXPECT_EQ(fresh.machine.PendingKeys(), c.shown ? 0u : 1u);
  }
}

}  // namespace
