// The error and warning dialogs: their texts by row, the file-not-found layouts, the dialogs
// of a test program that is not its test's and of a test pass that gave no rating, the
// unexpected-error line and the Continue/Exit question.
#include "frontend/flow/error_dialog.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frontend/screen/window_kit.h"

namespace kv {

namespace {

struct Line {
  int row;
  const char* text;
};

struct Title {
  int col;
  const char* text;
};

constexpr int kTitleRow = 6;
constexpr int kBodyColumn = 23;
constexpr int kBodyFg = 15, kTitleFg = 14, kDialogBg = 4;

constexpr Title kErrorTitle = {35, "Error Message"};
constexpr Title kWarningTitle = {33, "Warning Message"};
constexpr Title kBestResultsTitle = {32, "For Best Results"};
constexpr Title kNo32BitTitle = {32, "No 32-Bit Programs"};

constexpr int kKeyLineRow = 20, kKeyLineColumn = 27;
constexpr const char* kKeyLine = " Press any key to continue ";

// Names of up to this many characters fit the short file-not-found layout.
constexpr size_t kShortNameLimit = 11;

constexpr Line kNotFoundShort[] = {
    {9, "It must be in the same directory"},
    {10, "that KVLITE.EXE is in before running"},
    {11, "KVLITE."},
};

constexpr Line kNotFoundLong[] = {
    {9, "found. It must be in the same direc-"},
    {10, "tory that KVLITE.EXE is in before"},
    {11, "running KVLITE."},
};

// A test program that ran but left no result file behind.
constexpr Line kNoResult[] = {
    {9, "leave a result. It may have refused"},
    {10, "its run count or failed to start on"},
    {11, "this system."},
};

// The kernel refused the 32-bit program: the run goes on without VELO*32.
constexpr Line kNo32BitText[] = {
    {8, "   This processor or the system's"},   {9, "kernel runs no 32-bit programs: it"},
    {10, "refused to start KV34.EXE."},         {12, "   The VELO*32 test is left out. The"},
    {13, "results show the VELO*16 rating of"}, {14, "this system only."},
};

// A test program that is not the program of its test, found before any pass: after "The test
// program NAME", with {is}, {needed}, {where} and {test} filled in from its fault. The run
// cannot go on without it, as without a program that is missing.
constexpr const char* kWrongProgramText =
    "is {is}, not {needed}{where}: it is not the program of the {test} test. Install Kirvello "
    "Lite again.";
constexpr const char* kDamagedProgramText = "is damaged: {is}. Install Kirvello Lite again.";

// The other dialogs of a test pass without a rating: what the program did, after "The
// test program NAME", with {status}, {signal}, {reason} and {limit} filled in from how it
// ended. The text is wrapped at blanks to the body's width from row 8 on.
struct PassText {
  int number;
  const char* text;
};

constexpr PassText kPassTexts[] = {
    {pc::kProgramFailed, "ended with status {status}. A pass that fails gives no rating."},
    {pc::kProgramKilled,
     "was killed by signal {signal} ({reason}). A pass that fails gives no rating."},
    {pc::kNotARate,
     "left a record that is not a rate. A rating is taken only from a rate in the form the "
     "test programs write."},
    {pc::kCannotStart, "could not be started: {reason}. A pass that does not run gives no rating."},
    {pc::kStoppedTooOften,
     "was stopped during its pass three times in a row. A pass that stands still is timed "
     "wrongly and gives no rating."},
    {pc::kPastTimeLimit,
     "ran past its time limit of {limit} seconds and was ended, with every program it "
     "started."},
    {pc::kProgramReplaced,
     "was replaced during the run: {reason}. A run rates the programs it began with, or "
     "none."},
    {pc::kUntrustedResult,
     "left a rate that its run cannot have measured: its loops at that rate take {claimed} "
     "seconds, and it ran {ran} seconds. A rating is taken only from a rate the system saw "
     "it measure."},
};
constexpr int kBodyWidth = 37;
constexpr int kFirstBodyRow = 8, kLastBodyRow = 19;

constexpr Line kExpandedMemoryText[] = {
    {8, "   You should remove the expanded"},     {9, "memory management driver that is"},
    {10, "installed on this system before"},      {11, "continuing. Some expanded memory"},
    {12, "management (EMM) software on some"},    {13, "PC's can cause unpredictable results"},
    {14, "including the display of DOS exten-"},  {15, "der errors on the screen and/or the"},
    {16, "reporting of lower and/or unreliable"}, {17, "test results."},
};

constexpr Line kBestResultsText[] = {
    {8, "   We recommend that you do the fol-"},
    {9, "lowing because some system-level"},
    {10, "software can cause unreliable test"},
    {11, "results when running Kirvello Lite"},
    {12, "(or any other benchmark software):"},
    {14, "1. Backup your AUTOEXEC.BAT and CON-"},
    {15, "   FIG.SYS files."},
    {16, "2. Remove TSR and EMM software (like"},
    {17, "   EMM386, QEMM386, 386Max) from"},
    {18, "   AUTOEXEC.BAT and CONFIG.SYS."},
    {19, "3. Reboot the system and run KVLITE."},
};

constexpr Line kExtendedMemoryText[] = {
    {8, "   There may not be sufficient ex-"},
    {9, "tended memory to run the VELO*32"},
    {10, "test.  If you continue, results may"},
    {11, "be unpredictable including the pos-"},
    {12, "sible display of warning messages on"},
    {13, "the screen."},
    {15, "   However, if HIMEM.SYS is in-"},
    {16, "stalled and at least 1Mb of extended"},
    {17, "memory has not been used by other"},
    {18, "programs, then the VELO*32 test"},
    {19, "should run reliably."},
};

// The unexpected error: row 8 is the prefix, the number and the start of the sentence.
constexpr const char* kUnexpectedPrefix = "unexpected error #";
constexpr const char* kUnexpectedSentence = ". Please contact";
constexpr Line kUnexpectedContact = {9, "Kirvello Software technical support."};

struct QuestionPart {
  int col;
  const char* text;
  int fg;
};

constexpr QuestionPart kQuestion[] = {
    {29, " (", kBodyFg}, {31, "C", kTitleFg},     {32, ")ontinue or (", kBodyFg},
    {45, "E", kTitleFg}, {46, ")xit? ", kBodyFg},
};
constexpr int kQuestionRow = 20;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void DrawDialogWindow(Session& s) {
  s.win = WindowAt(kMainWindow, kBodyFg, kDialogBg, FrameDouble);
  DrawWindow(s, false);
  s.console.Color(kBodyFg, kDialogBg);
}

void WriteTitle(Session& s, const Title& title) {
  s.console.Color(kTitleFg, kDialogBg);
  s.console.PrintAt(kTitleRow, title.col, title.text);
  s.console.Color(kBodyFg, kDialogBg);
}

void WriteBody(Session& s, std::span<const Line> lines) {
  for (const Line& line : lines) s.console.PrintAt(line.row, kBodyColumn, line.text);
}

WaitEnd KeyLineAndWait(Session& s) {
  s.console.PrintAt(kKeyLineRow, kKeyLineColumn, kKeyLine);
  return WaitKey(s);
}

void FileNotFound(Session& s) {
  WriteTitle(s, kErrorTitle);
  const std::string name = Upper(s.checkedFile);
  if (name.size() <= kShortNameLimit) {
    s.console.PrintAt(8, kBodyColumn, "   The file " + name + " was not found.");
    WriteBody(s, kNotFoundShort);
  } else {
    s.console.PrintAt(8, kBodyColumn, "   The file " + name + " was not");
    WriteBody(s, kNotFoundLong);
  }
  KeyLineAndWait(s);
}

void NoResult(Session& s) {
  WriteTitle(s, kErrorTitle);
  s.console.PrintAt(8, kBodyColumn,
                    "   The test program " + Upper(s.failedPass.program) + " did not");
  WriteBody(s, kNoResult);
  KeyLineAndWait(s);
}

// The system's reason as it continues a sentence: its first letter in lower case, unless it
// starts with a name in capitals ("SIGKILL").
std::string InSentence(std::string reason) {
  const bool capitalName =
      reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[1])) != 0;
  if (!reason.empty() && !capitalName)
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

std::string Filled(std::string text, const Session::FailedPass& pass) {
  char limit[32], claimed[32], ran[32];
  std::snprintf(limit, sizeof limit, "%.0f", pass.limitSeconds);
  std::snprintf(claimed, sizeof claimed, "%.2f", pass.claimedSeconds);
  std::snprintf(ran, sizeof ran, "%.2f", pass.ranSeconds);
  const std::pair<const char*, std::string> fields[] = {
      {"{status}", std::to_string(pass.end.status)},
      {"{signal}", std::to_string(pass.end.signal)},
      {"{reason}", InSentence(pass.end.reason)},
      {"{limit}", limit},
      {"{claimed}", claimed},
      {"{ran}", ran},
  };
  for (const auto& [field, value] : fields) {
    for (size_t at; (at = text.find(field)) != std::string::npos;)
      text.replace(at, std::strlen(field), value);
  }
  return text;
}

// Writes a paragraph from row 8 on, broken at blanks into rows of the body's width; a word
// longer than a row is broken where the row ends.
void WriteWrapped(Session& s, const std::string& paragraph) {
  // The paragraph's indent stays on its first row.
  size_t at = paragraph.find_first_not_of(' ');
  if (at == std::string::npos) at = paragraph.size();
  std::vector<std::string> rows{paragraph.substr(0, at)};
  while (at < paragraph.size()) {
    size_t end = paragraph.find(' ', at);
    if (end == std::string::npos) end = paragraph.size();
    std::string word = paragraph.substr(at, end - at);
    at = end + 1;
    for (;;) {
      std::string& row = rows.back();
      const bool fresh = row.find_first_not_of(' ') == std::string::npos;
      const size_t need = row.size() + (fresh ? 0 : 1) + word.size();
      if (need <= kBodyWidth) {
        row += (fresh ? "" : " ") + word;
        break;
      }
      if (row.empty()) {
        row = word.substr(0, kBodyWidth);
        word.erase(0, kBodyWidth);
      }
      rows.emplace_back();
    }
  }
  int row = kFirstBodyRow;
  for (const std::string& text : rows) {
    if (row > kLastBodyRow) break;
    s.console.PrintAt(row++, kBodyColumn, text);
  }
}

void ProgramNotItsTests(Session& s, const char* text) {
  const pc::ProgramFault& fault = s.programFault;
  const bool is32 = fault.test == pc::ProgramKind::kThirtyTwoBit;
  std::string paragraph = "   The test program " + Upper(s.checkedFile) + " " + text;
  const std::pair<const char*, std::string> fields[] = {
      {"{is}", fault.is},
      {"{needed}", fault.needed},
      {"{where}", is32 ? " of this machine's 32-bit mode" : " as KVLITE is"},
      {"{test}", is32 ? "VELO*32" : "VELO*16"},
  };
  for (const auto& [field, value] : fields) {
    for (size_t at; (at = paragraph.find(field)) != std::string::npos;)
      paragraph.replace(at, std::strlen(field), value);
  }
  WriteTitle(s, kErrorTitle);
  WriteWrapped(s, paragraph);
  KeyLineAndWait(s);
}

void PassWithoutRating(Session& s, const PassText& text) {
  WriteTitle(s, kErrorTitle);
  WriteWrapped(s, "   The test program " + Upper(s.failedPass.program) + " " +
                      Filled(text.text, s.failedPass));
  KeyLineAndWait(s);
}

const PassText* PassTextOf(int errorNumber) {
  for (const PassText& text : kPassTexts) {
    if (text.number == errorNumber) return &text;
  }
  return nullptr;
}

DialogAnswer ContinueOrExit(Session& s) {
  for (const QuestionPart& part : kQuestion) {
    s.console.Color(part.fg, kDialogBg);
    s.console.PrintAt(kQuestionRow, part.col, part.text);
  }
  s.console.Color(kBodyFg, kDialogBg);
  for (;;) {
    const std::string key = Upper(s.console.Inkey());
    if (key == "E") return DialogAnswer::kExit;
    if (key == "C") return DialogAnswer::kContinue;
  }
}

}  // namespace

bool IsWarning(int errorNumber) {
  return errorNumber == pc::kEmmWarning || errorNumber == pc::kLowMemoryWarning ||
         errorNumber == pc::kNoMemoryWarning;
}

DialogAnswer ErrorDialog(Session& s, int errorNumber) {
  // The test option answers the warnings with Continue unseen. Any other error would meet it
  // again on every restart, so it ends the run, and the user is shown why.
  if (s.autoContinue && IsWarning(errorNumber)) return DialogAnswer::kContinue;
  DrawDialogWindow(s);
  s.console.Sound(900, 2);
  switch (errorNumber) {
    case pc::kFileNotFound:
      FileNotFound(s);
      return DialogAnswer::kDismissed;
    case pc::kNoResult:
      NoResult(s);
      return DialogAnswer::kDismissed;
    case pc::kWrongProgram:
      ProgramNotItsTests(s, kWrongProgramText);
      return DialogAnswer::kDismissed;
    case pc::kDamagedProgram:
      ProgramNotItsTests(s, kDamagedProgramText);
      return DialogAnswer::kDismissed;
    case pc::kNo32BitPrograms:
      WriteTitle(s, kNo32BitTitle);
      WriteBody(s, kNo32BitText);
      KeyLineAndWait(s);
      return DialogAnswer::kDismissed;
    case pc::kEmmWarning: {
      WriteTitle(s, kWarningTitle);
      WriteBody(s, kExpandedMemoryText);
      const WaitEnd firstPage = KeyLineAndWait(s);
      DrawDialogWindow(s);
      WriteTitle(s, kBestResultsTitle);
      WriteBody(s, kBestResultsText);
      const DialogAnswer answer = ContinueOrExit(s);
      if (firstPage == WaitEnd::kQuit && answer == DialogAnswer::kContinue)
        return DialogAnswer::kQuit;
      return answer;
    }
    case pc::kLowMemoryWarning:
    case pc::kNoMemoryWarning:
      WriteTitle(s, kWarningTitle);
      WriteBody(s, kExtendedMemoryText);
      return ContinueOrExit(s);
    default:
      if (const PassText* text = PassTextOf(errorNumber)) {
        PassWithoutRating(s, *text);
        return DialogAnswer::kDismissed;
      }
      WriteTitle(s, kErrorTitle);
      s.console.PrintAt(
          8, kBodyColumn,
          std::string(kUnexpectedPrefix) + std::to_string(errorNumber) + kUnexpectedSentence);
      s.console.PrintAt(kUnexpectedContact.row, kBodyColumn, kUnexpectedContact.text);
      KeyLineAndWait(s);
      return DialogAnswer::kDismissed;
  }
}

}  // namespace kv
