// The text-window kit on the test face: frames, colours left behind, the exit hint, the key
// wait's Esc rules and the saved rectangle.
#include "frontend/screen/window_kit.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/cp437.h"
#include "tests/support/screen_test.h"

namespace {

using kvtest::ColourRow;
using kvtest::RowText;

// One frame style with the rows it should draw. The bottom row is listed apart from the top
// because the exit hint can change its text and its colours.
struct FrameCase {
  const char* name;
  kv::FrameStyle frame;
  bool exitHint;
  const char* topRow;
  const char* bottomRow;
  // The console foreground once drawing is done, which is what any text printed next without a
  // Color call would use.
  int fgAfter;
  // Runs of equal attributes along the bottom row, each written as a hex attribute, an x and a
  // cell count.
  const char* bottomColours;
};

class DrawWindowTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DrawWindowTest, DrawsFrameHintAndLeavesColour) {
  const FrameCase& c = GetParam();
  kvtest::ScreenTest t;
  // Foreground 13 on background 1 packs into attribute 1D, the value expected in the colour rows
  // below.
  t.s().win = kv::WindowAt(kv::kMainWindow, 13, 1, c.frame);
  kv::DrawWindow(t.s(), c.exitHint);
  EXPECT_EQ(kvtest::Cells(t.machine, 5, 21, 60), c.topRow);
  EXPECT_EQ(kvtest::Cells(t.machine, 20, 21, 60), c.bottomRow);
  EXPECT_EQ(ColourRow(t.machine, 12, 21, 60), "1Dx40");
  EXPECT_EQ(ColourRow(t.machine, 20, 21, 60), c.bottomColours);
  EXPECT_EQ(t.s().console.Foreground(), c.fgAfter);
  EXPECT_EQ(t.s().console.Background(), 1);
  // The window covers rows 5 to 20, so the rows just above and below it must stay blank.
  EXPECT_EQ(RowText(t.machine, 4), "");
  EXPECT_EQ(RowText(t.machine, 21), "");
}

// The cases keep only c_str() pointers into this string, so it has to stay alive and unmodified
// for the whole run.
const std::string kBlank40(40, ' ');
const char* const kSingleTop = "┌──────────────────────────────────────┐";
const char* const kSingleBottom = "└──────────────────────────────────────┘";
const char* const kDoubleTop = "╔══════════════════════════════════════╗";
const char* const kDoubleBottom = "╚══════════════════════════════════════╝";
// The hint with its two surrounding spaces is 30 cells, after 4 border cells and before 6, giving
// the runs 1Dx4 1Fx30 1Dx6.
const char* const kDoubleHint = "╚═══ Press any key or Esc to exit ═════╝";

// Asking for the hint changes nothing unless the frame is double. A double frame leaves foreground
// 15 even without the hint, while the other styles keep the window's 13.
INSTANTIATE_TEST_SUITE_P(
    Frames, DrawWindowTest,
    ::testing::Values(
        FrameCase{"None", kv::FrameNone, false, kBlank40.c_str(), kBlank40.c_str(), 13, "1Dx40"},
        FrameCase{"NoneWithHint", kv::FrameNone, true, kBlank40.c_str(), kBlank40.c_str(), 13,
                  "1Dx40"},
        FrameCase{"Single", kv::FrameSingle, false, kSingleTop, kSingleBottom, 13, "1Dx40"},
        FrameCase{"SingleWithHint", kv::FrameSingle, true, kSingleTop, kSingleBottom, 13, "1Dx40"},
        FrameCase{"Double", kv::FrameDouble, false, kDoubleTop, kDoubleBottom, 15, "1Dx40"},
        FrameCase{"DoubleWithHint", kv::FrameDouble, true, kDoubleTop, kDoubleHint, 15,
                  "1Dx4 1Fx30 1Dx6"}),
    [](const auto& info) { return std::string(info.param.name); });

// Esc ends a wait as a request to leave, unless the information menu closed with its own Esc
// during that wait; pages shown after the menu make Esc count again, the analysis does not.
// The rule holds for the one wait: the next Esc is a quit again.
TEST(WaitKeyTest, EscIsAQuitUnlessTheMenuJustClosedWithIt) {
  using kv::TrapEnd;
  using kv::WaitEnd;
  struct Case {
    const char* name;
    // Scan codes queued ahead of the final key, in the order they are served.
    std::vector<uint8_t> trapped;  // F1 closes the menu, F2 tells nothing, F3 shows pages
    char key;
    WaitEnd end;
  };
  const Case cases[] = {
      {"Esc", {}, '\x1b', WaitEnd::kQuit},
      {"another key", {}, 'x', WaitEnd::kKey},
      {"Esc after the menu", {pc::scan::kF1}, '\x1b', WaitEnd::kKey},
      {"Esc after the menu and the analysis",
       {pc::scan::kF1, pc::scan::kF2},
       '\x1b',
       WaitEnd::kKey},
      {"Esc after the menu and pages", {pc::scan::kF1, pc::scan::kF3}, '\x1b', WaitEnd::kQuit},
      {"Esc after the analysis alone", {pc::scan::kF2}, '\x1b', WaitEnd::kQuit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::ScreenTest t;
    kv::KeyTraps& traps = t.s().console.Traps();
    traps.Attach(kv::TrapKey::kF1, [] { return TrapEnd::kMenuClosed; });
    traps.Attach(kv::TrapKey::kF2, [] { return TrapEnd::kNothing; });
    traps.Attach(kv::TrapKey::kF3, [] { return TrapEnd::kPagesShown; });
    traps.EnableAll();
    double at = 0;
    // Each key gets a later time than the one before. With F1 and F2 trapped they arrive at 10 and
    // 20, the deciding key at 30 and the second Esc at 40.
    for (uint8_t scan : c.trapped) t.machine.AddExtended(scan, at += 10);
    t.machine.AddChar(c.key, at += 10);
    EXPECT_EQ(kv::WaitKey(t.s()), c.end);
    EXPECT_EQ(t.machine.PendingKeys(), 0u);
    // A second wait on the same screen shows that the menu's effect on Esc does not carry over.
    t.machine.AddChar('\x1b', at += 10);
    EXPECT_EQ(kv::WaitKey(t.s()), WaitEnd::kQuit);
  }
}

TEST(WaitKeyTest, DisabledFunctionKeyEndsWaitWithoutQuit) {
  kvtest::ScreenTest t;
  int served = 0;
  // Attach alone does not arm the trap, so F1 reaches the wait as an ordinary key and the handler
  // never runs.
  t.s().console.Traps().Attach(kv::TrapKey::kF1, [&] { ++served; });
  t.machine.AddExtended(pc::scan::kF1);
  EXPECT_EQ(kv::WaitKey(t.s()), kv::WaitEnd::kKey);
  EXPECT_EQ(served, 0);
  EXPECT_EQ(t.machine.PendingKeys(), 0u);
}

TEST(WaitKeyTest, EnabledTrapIsServedInsideTheWait) {
  kvtest::ScreenTest t;
  int served = 0;
  kv::KeyTraps& traps = t.s().console.Traps();
  // The handler switches the traps off while it works and back on before it returns, all from
  // inside the running wait.
  traps.Attach(kv::TrapKey::kF2, [&] {
    traps.DisableAll();
    ++served;
    traps.EnableAll();
  });
  traps.Enable(kv::TrapKey::kF2);
  t.machine.AddExtended(pc::scan::kF2);
  // A served trap does not end the wait, so a plain key must follow. Had F2 ended it, this x would
  // still be pending at the last check.
  t.machine.AddChar('x', 50);
  kv::WaitKey(t.s());
  EXPECT_EQ(served, 1);
  EXPECT_EQ(t.machine.PendingKeys(), 0u);
}

TEST(SaveAreaTest, RestoreAfterSaveLeavesScreenExactlyAsItWas) {
  kvtest::ScreenTest t;
  t.s().win = kv::WindowAt(kv::kMainWindow, 15, 0, kv::FrameDouble);
  kv::DrawWindow(t.s(), false);
  // Foreground 30 is 14 plus 16, and the 16 becomes the blink bit, so on background 0 the
  // attribute is 8E. The 14 characters fill columns 44 to 57, inside the saved rectangle.
  t.s().console.Color(30, 0);
  t.s().console.PrintAt(10, 44, "Calibrating...");
  std::string before = kvtest::ScreenText(t.machine);
  std::string colours = ColourRow(t.machine, 10, 1, 80);
  kv::SaveArea(t.s(), kv::kMainWindow);
  // Two bytes per cell, character and attribute, for 16 rows of 40 columns: 1280 bytes.
  EXPECT_EQ(t.s().savedArea.size(), 2u * 16 * 40);
  // Other colours and the hint overwrite the rectangle, so a restore that missed cells would show.
  t.s().win = kv::WindowAt(kv::kMainWindow, 11, 1, kv::FrameDouble);
  kv::DrawWindow(t.s(), true);
  kv::RestoreArea(t.s(), kv::kMainWindow);
  EXPECT_EQ(kvtest::ScreenText(t.machine), before);
  EXPECT_EQ(ColourRow(t.machine, 10, 1, 80), colours);
  EXPECT_EQ(ColourRow(t.machine, 10, 44, 57), "8Ex14");
}

// On a monochrome display the screens draw on B000h and the kit saves from there.
TEST(SaveAreaTest, MonochromeDisplayUsesItsOwnBuffer) {
  kvtest::ScreenTest t;
  t.machine.SetVideoMode(pc::kMonoVideoMode);
  t.s().monoDisplay = true;
  t.s().win = kv::WindowAt(kv::kMainWindow, 7, 0, kv::FrameSingle);
  kv::DrawWindow(t.s(), false);
  t.s().console.PrintAt(12, 30, "mono");
  std::string before = kvtest::ScreenText(t.machine);
  kv::SaveArea(t.s(), kv::kMainWindow);
  // The first saved byte is the character of the window's top left corner.
  EXPECT_EQ(t.s().savedArea[0], pc::glyph::kSingleTopLeft);
  EXPECT_EQ(t.machine.PeekByte(pc::kColourTextBase), 0) << "the colour buffer stays unused";
  // The swapped colours make attribute 70, so the final 07x40 can only come from the restore.
  t.s().win = kv::WindowAt(kv::kMainWindow, 0, 7, kv::FrameDouble);
  kv::DrawWindow(t.s(), true);
  kv::RestoreArea(t.s(), kv::kMainWindow);
  EXPECT_EQ(kvtest::ScreenText(t.machine), before);
  EXPECT_EQ(ColourRow(t.machine, 12, 21, 60), "07x40");
}

}  // namespace
