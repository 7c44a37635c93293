// The main sequence: the error trap with its resume and after-tests points, the
// function-key traps, RunTests, the closing note and the final cursor.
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

// Where the main sequence goes on.
enum class Point { kTitle, kResume, kAfterTests };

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

// The dialog leaves its answer in the session. CheckSystem clears resumeTests once it gets
// through, so a later error that is not a warning finds it false and ends the run.
Point ErrorTrap(Session& s, int errorNumber) {
  ErrorDialog(s, errorNumber);
  if (s.resumeTests) return Point::kResume;
  s.errorEnded = true;
  return Point::kAfterTests;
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

void AfterTests(Session& s) {
  // The note is drawn over the results window, so it needs results that were shown and a run that
  // no error ended.
  if (s.resultsShown && !s.errorEnded) DrawClosingNote(s);
  s.console.Color(7, 0);
  if (!s.versionShown) s.console.Locate(21, 1);
}

}  // namespace

int RunKvlite(pc::Machine& machine) {
  Session s(machine);
  MainSequence(s);
  return s.errorEnded ? kErrorEndStatus : 0;
}

void MainSequence(Session& s) {
  KeyTraps& traps = s.console.Traps();
  traps.Attach(TrapKey::kF1, [&s] { HelpTrap(s); });
  traps.Attach(TrapKey::kF2, [&s] { AnalysisTrap(s); });
  traps.Attach(TrapKey::kF3, [&s] { OrderingTrap(s); });

  Point next = Point::kTitle;
  // A low-memory warning answered with Continue goes from kTitle to kResume, so the tests restart
  // without the title. ErrorTrap never returns kTitle, so the title is not started again.
  while (next != Point::kAfterTests) {
    try {
      if (next == Point::kTitle) {
        ShowTitle(s, [&s] { RunTests(s); });
        next = Point::kResume;
      }
      RunTests(s);
      next = Point::kAfterTests;
    } catch (const RunError& error) {
      // Whatever was running is abandoned here, wherever it was.
      next = ErrorTrap(s, error.number);
    }
  }
  AfterTests(s);
}

// The checks come before any drawing. DrawResultsWindow must precede the passes because it clears
// the measured flags and draws the rows that ShowResults later completes.
void RunTests(Session& s) {
  if (s.quitRequested) return;
  CheckSystem(s);
  DrawResultsWindow(s);
  RunTestPasses(s);
  ShowResults(s);
}

void HelpTrap(Session& s) {
  KeyTraps& traps = s.console.Traps();
  // With the traps off, no function key can start a second handler inside the menu. The area is
  // saved before the menu draws and restored before the keys work again.
  traps.DisableAll();
  SaveArea(s, kMainWindow);
  InfoMenu(s);
  RestoreArea(s, kMainWindow);
  s.menuKey.clear();
  traps.EnableAll();
}

}  // namespace kv
