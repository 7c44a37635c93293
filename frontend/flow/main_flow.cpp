// The main sequence as its steps, each returning the next: the command option, the tests
// the test option runs first, the title, the tests, the error trap's way on, the closing
// note and the final cursor.
#include "frontend/flow/main_flow.h"

#include "frontend/flow/checks.h"
#include "frontend/flow/error_dialog.h"
#include "frontend/flow/results.h"
#include "frontend/flow/runner.h"
#include "frontend/info/info_menu.h"
#include "frontend/info/title.h"
#include "frontend/screen/run_error.h"
#include "frontend/screen/window_kit.h"
#include "pc/cp437.h"

namespace kv {

namespace {

// The steps of the main sequence. Each step returns the one that follows; the error trap
// decides where an error leaves the sequence.
enum class Step {
  kCommandOption,  // the display type and the option of the command line
  kTestsFirst,     // the test option: the tests before the title, dialogs answered unseen
  kTitle,          // the two title pages
  kTests,          // RunTests
  kResumedTests,   // RunTests again after Continue on a warning: the resume point
  kAfterTests,     // the closing note once results were shown, the cursor to row 21
  kVersionEnd,     // the version option: the cursor stays after the version line
  kErrorEnd,       // the error trap ended the run: no closing note
};

struct NoteLine {
  int row;
  int col;
  const char* text;
};

constexpr NoteLine kNoteTitle = {14, 36, " N O T E "};
constexpr NoteLine kNoteText[] = {
    {15, 25, "Be sure to restore files and re-"},
    {16, 25, "boot if you modified files and"},
    {17, 25, "rebooted before testing."},
};
constexpr NoteLine kPublisherLine = {19, 23, "   Published by Kirvello Software"};
constexpr int kPublisherRowBlanks = 30;
constexpr int kBottomEdgeRow = 20, kBottomEdgeColumn = 23, kBottomEdgeLength = 37;
constexpr ScreenRect kNoteWindow = {14, 23, 18, 58};

// The dialog of an error decides where the sequence goes on; whatever was running is
// abandoned, wherever it was.
Step ErrorTrap(Session& s, int errorNumber) {
  switch (ErrorDialog(s, errorNumber)) {
    case DialogAnswer::kContinue:
      return Step::kResumedTests;
    case DialogAnswer::kQuit:
      return Step::kAfterTests;
    case DialogAnswer::kExit:
    case DialogAnswer::kDismissed:
      break;
  }
  return Step::kErrorEnd;
}

Step AfterCommandOption(CommandOption option) {
  switch (option) {
    case CommandOption::kTests:
      return Step::kTestsFirst;
    case CommandOption::kVersion:
      return Step::kVersionEnd;
    case CommandOption::kNone:
      break;
  }
  return Step::kTitle;
}

// One step up to the next. With the test option a run that met a warning goes on at the
// resume point, which lies after the title, so the title is not shown then.
Step Run(Session& s, Step step) {
  try {
    switch (step) {
      case Step::kCommandOption:
        return AfterCommandOption(TakeCommandOption(s));
      case Step::kTestsFirst:
        RunTests(s, TestsStart::kFresh);
        return Step::kTitle;
      case Step::kTitle:
        return ShowTitle(s) == TitleEnd::kQuit ? Step::kAfterTests : Step::kTests;
      case Step::kTests:
        RunTests(s, TestsStart::kFresh);
        return Step::kAfterTests;
      case Step::kResumedTests:
        RunTests(s, TestsStart::kResumed);
        return Step::kAfterTests;
      case Step::kAfterTests:
      case Step::kVersionEnd:
      case Step::kErrorEnd:
        break;
    }
  } catch (const RunError& error) {
    return ErrorTrap(s, error.number);
  }
  return step;
}

bool IsEnd(Step step) {
  return step == Step::kAfterTests || step == Step::kVersionEnd || step == Step::kErrorEnd;
}

// The note takes the rectangle of the information box, and its last two rows replace the key
// legend in rows 19 and 20.
void DrawClosingNote(Session& s) {
  Console& con = s.console;
  s.win = WindowAt(kNoteWindow, 11, 0, FrameSingle);
  DrawWindow(s, false);
  con.PrintAt(kNoteTitle.row, kNoteTitle.col, kNoteTitle.text);
  con.Color(15, 0);
  for (const NoteLine& line : kNoteText) con.PrintAt(line.row, line.col, line.text);
  con.PrintRepeat(kPublisherLine.row, kPublisherLine.col, ' ', kPublisherRowBlanks);
  con.PrintAt(kPublisherLine.row, kPublisherLine.col, kPublisherLine.text);
  con.PrintRepeat(kBottomEdgeRow, kBottomEdgeColumn, pc::glyph::kDoubleHorizontal,
                  kBottomEdgeLength);
}

// The end of the program at one of the ends of the sequence; returns the exit status.
int End(Session& s, Step end) {
  if (end == Step::kAfterTests && s.resultsShown) DrawClosingNote(s);
  s.console.Color(7, 0);
  if (end != Step::kVersionEnd) s.console.Locate(21, 1);
  return end == Step::kErrorEnd ? kErrorEndStatus : 0;
}

void AttachTraps(Session& s) {
  KeyTraps& traps = s.console.Traps();
  traps.Attach(TrapKey::kF1, [&s] { return HelpTrap(s); });
  traps.Attach(TrapKey::kF2, [&s] { AnalysisTrap(s); });
  traps.Attach(TrapKey::kF3, [&s] { return OrderingTrap(s); });
}

}  // namespace

int RunKvlite(pc::Machine& machine) {
  Session s(machine);
  return MainSequence(s);
}

int MainSequence(Session& s) {
  AttachTraps(s);
  Step step = Step::kCommandOption;
  while (!IsEnd(step)) step = Run(s, step);
  return End(s, step);
}

void RunTests(Session& s, TestsStart start) {
  CheckSystem(s, start);
  DrawResultsWindow(s);
  RunTestPasses(s);
  ShowResults(s);
}

TrapEnd HelpTrap(Session& s) {
  KeyTraps& traps = s.console.Traps();
  traps.DisableAll();
  SaveArea(s, kMainWindow);
  InfoMenu(s);
  RestoreArea(s, kMainWindow);
  s.menuKey.clear();
  traps.EnableAll();
  // The menu closes only with Esc.
  return TrapEnd::kMenuClosed;
}

}  // namespace kv
