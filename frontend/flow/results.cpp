// The results screen: the window and its fixed rows while the passes run, then the caution
// decision, the information box, the legend, the ratings and the bar animation until Esc.
#include "frontend/flow/results.h"

#include <cmath>
#include <cstdio>

#include "frontend/screen/window_kit.h"
#include "pc/cp437.h"

namespace kv {

namespace {

// Screen rows and columns count from 1; fg is the text colour, always printed here on background
// 0.
struct PlacedText {
  int row, col, fg;
  std::string_view text;
};

struct Rule {
  int row, col, count;
};

constexpr uint8_t kRuleChar = pc::glyph::kSingleHorizontal;
constexpr uint8_t kBlockChar = pc::glyph::kSquare;

constexpr PlacedText kFixedRows[] = {
    {6, 32, 15, "Kirvello Lite (tm)"},
    {8, 23, 11, "Systems              VELO*16 VELO*32"},
};
constexpr Rule kHeadingRules[] = {{9, 23, 20}, {9, 44, 7}, {9, 52, 7}};
// The reference figures end in columns 49 and 57, where RatingPicture's six-column texts for this
// system, printed from columns 44 and 52, end too.
constexpr PlacedText kSystemRows[] = {
    {10, 23, 15, "This System"},
    {12, 23, 15, "25Mhz 80386 System      6.0     8.5"},
};

constexpr std::string_view kCautionTitle = " C A U T I O N ";
// "ruerun" is the notice's own spelling.
constexpr std::string_view kCautionLines[] = {
    "The test results for this system",
    "may be unreliable. Remove EMM and",
    "TSR software, reboot and ruerun.",
};
constexpr std::string_view kCpuLineAfterName = "; VELO*16 is a 16-bit";
constexpr std::string_view kCpuLines[] = {
    "real mode MIPS test; VELO*32 is a",
    "32-bit protected mode MIPS test.",
};

constexpr std::string_view kLegendKeys = "  F1      F2        F3     Esc ";
constexpr std::string_view kLegendNames = " Help  Analysis  Ordering  ";

// The range of plausible ratings for one CPU class; a rating equal to either bound still passes.
struct CautionBounds {
  bool testsMips32;
  float above;
  float below;
};
// Indexed by cpuClass, so the order of the rows matters. Classes 0 to 2 are judged by VELO*16,
// classes 3 and 4 by VELO*32.
constexpr CautionBounds kCautionBounds[] = {
    {false, 3.0f, 0.05f}, {false, 5.0f, 0.25f},  {false, 10.0f, 0.25f},
    {true, 25.0f, 1.0f},  {true, 100.0f, 10.0f},
};

struct PaceStep {
  float below;
  int16_t delayMs;
};
// The bounds must ascend, because PaceDelayFor takes the first row whose bound lies above the
// rating.
constexpr PaceStep kPaceSteps[] = {
    {0.3f, 1400},  {0.7f, 1300},  {2.0f, 1200},  {5.0f, 1100},   {10.0f, 1000},
    {20.0f, 900},  {35.0f, 800},  {50.0f, 700},  {70.0f, 600},   {110.0f, 500},
    {200.0f, 400}, {400.0f, 300}, {600.0f, 240}, {1000.0f, 200},
};
constexpr int16_t kFastestPaceMs = 130;

constexpr int kBarRow = 11;
constexpr int kBarFirstColumn = 24;

// The information box in rows 14 to 18, where the caution notice or the CPU line stands.
constexpr ScreenRect kInfoBox = {14, 23, 18, 58};

// A wait on the timer chip; its end is a step boundary.
void Wait(Session& s, int ms) {
  s.probes.DelayMs(static_cast<uint16_t>(ms));
  s.console.Step();
}

// Keeps resultsOnScreen true only while the animation runs, also when a handler's error
// unwinds through it.
struct OnScreen {
  explicit OnScreen(Session& s) : s_(s) { s_.resultsOnScreen = true; }
  ~OnScreen() { s_.resultsOnScreen = false; }
  // A copy's destructor would clear the flag while the animation still runs.
  OnScreen(const OnScreen&) = delete;
  OnScreen& operator=(const OnScreen&) = delete;
  Session& s_;
};

std::string Format(const char* format, double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// "1.2E+06" becomes "1.2E+6": the exponent without its leading zeros.
std::string ShortExponent(std::string text) {
  size_t e = text.find('E');
  if (e == std::string::npos || e + 2 >= text.size()) return text;
  // Skips the E and the sign. The loop below keeps the last digit, so "1E+00" becomes "1E+0", not
  // "1E+".
  size_t digits = e + 2;
  while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  return text;
}

}  // namespace

// The faster system gets the full 35 blocks and the other its share, rounded down: a rating of 17
// gives 35 against 17 for the reference, 4.25 gives 17 against 35. Equal ratings leave both at 35.
BarLengths BarLengthsFor(float rating) {
  const float r = kReferenceRating;
  BarLengths bars{35.0f, 35.0f};
  if (rating > r) {
    bars.referenceBar = std::floor(r / rating * 35.0f);
  } else if (rating < r) {
    bars.thisBar = std::floor(rating / r * 35.0f);
  }
  // One correction is enough, since at most one bar was shortened above. A rating of 0 gives a bar
  // of 0, raised here to 1 so that a block still shows.
  if (bars.thisBar < 1.0f) {
    bars.thisBar = 1.0f;
  } else if (bars.thisBar > 35.0f) {
    bars.thisBar = 35.0f;
  } else if (bars.referenceBar < 1.0f) {
    bars.referenceBar = 1.0f;
  } else if (bars.referenceBar > 35.0f) {
    bars.referenceBar = 35.0f;
  }
  return bars;
}

bool CautionFor(int16_t cpuClass, float mips16, float mips32) {
  // A class outside the table has no bounds to judge by and never raises the caution.
  if (cpuClass < 0 || cpuClass >= static_cast<int16_t>(std::size(kCautionBounds))) return false;
  const CautionBounds& b = kCautionBounds[cpuClass];
  const float tested = b.testsMips32 ? mips32 : mips16;
  return tested > b.above || tested < b.below;
}

// A bound belongs to the next row: 8.5 gives 1000 ms, 10.0 gives 900 ms, and 1000.0 or more falls
// through to the fastest pace.
int16_t PaceDelayFor(float rating) {
  for (const PaceStep& step : kPaceSteps) {
    if (rating < step.below) return step.delayMs;
  }
  return kFastestPaceMs;
}

std::string RatingPicture(float value) {
  constexpr size_t kWidth = 6;
  std::string text = Format("%.1f", value);
  if (text.size() > kWidth) text = Format("%.0f", value);
  if (text.size() > kWidth) text = ShortExponent(Format("%.1E", value));
  if (text.size() > kWidth) text = ShortExponent(Format("%.0E", value));
  if (text.size() < kWidth) text.insert(0, kWidth - text.size(), ' ');
  return text;
}

// Needs s.cpuName, which RunTestPasses sets before the passes start.
void DrawCpuLineBox(Session& s) {
  Console& con = s.console;
  s.win = WindowAt(kInfoBox, 13, 0, FrameSingle);
  DrawWindow(s, false);
  con.Color(15, 0);
  con.PrintAt(15, 25, "CPU = " + s.cpuName + std::string(kCpuLineAfterName));
  con.PrintAt(16, 25, kCpuLines[0]);
  con.PrintAt(17, 25, kCpuLines[1]);
}

void DrawKeyLegend(Session& s, std::string_view exitWord) {
  Console& con = s.console;
  con.Color(14, 0);
  con.PrintAt(19, 23, kLegendKeys);
  con.Color(11, 0);
  con.PrintAt(20, 23, std::string(kLegendNames) + std::string(exitWord) + " ");
}

void DrawResultsWindow(Session& s) {
  Console& con = s.console;
  s.rating = 0;
  // Cleared before each run: RunTestPasses falls back to VELO*16 alone only if this run's own
  // 16-bit test has ended, not on a rating left from an earlier run.
  s.velo16Measured = false;
  s.win = WindowAt(kMainWindow, 15, 0, FrameDouble);
  DrawWindow(s, false);
  for (const PlacedText& t : kFixedRows) {
    con.Color(t.fg, 0);
    con.PrintAt(t.row, t.col, t.text);
  }
  con.Color(15, 0);
  for (const Rule& r : kHeadingRules) con.PrintRepeat(r.row, r.col, kRuleChar, r.count);
  for (const PlacedText& t : kSystemRows) {
    con.Color(t.fg, 0);
    con.PrintAt(t.row, t.col, t.text);
  }
}

void ShowResults(Session& s) {
  Console& con = s.console;

  // Without VELO*32 the VELO*16 rating is the one judged, as for a class without that test.
  if (CautionFor(s.cpuClass, s.mips16, s.no32BitPrograms ? s.mips16 : s.mips32)) {
    s.win = WindowAt(kInfoBox, 15, 4, FrameSingle);
    con.Color(15, 4);
    DrawWindow(s, false);
    con.Color(14, 4);
    con.PrintAt(14, 33, kCautionTitle);
    con.Color(15, 4);
    con.Sound(900, 2);
    for (int i = 0; i < 3; ++i) con.PrintAt(15 + i, 25, kCautionLines[i]);
  } else {
    DrawCpuLineBox(s);
  }
  DrawKeyLegend(s, "Exit");

  // A VELO*32 rating of 0 means there is none, so bars and pace then follow VELO*16, though the
  // reference stays the VELO*32 figure.
  s.rating = s.mips32 != 0.0f ? s.mips32 : s.mips16;
  const BarLengths bars = BarLengthsFor(s.rating);
  const int thisBar = RoundToInt(bars.thisBar);

  con.Color(12, 0);
  con.PrintRepeat(13, kBarFirstColumn, kBlockChar, RoundToInt(bars.referenceBar));
  con.Color(15, 0);
  // Wipes columns 41 to 58, and with them the status word the last pass left at column 44, so it
  // has to come before the ratings are printed.
  con.PrintRepeat(10, 41, ' ', 18);
  con.PrintAt(10, 44, RatingPicture(s.mips16));
  con.PrintAt(10, 52, s.mips32 != 0.0f ? RatingPicture(s.mips32) : "  --- ");

  const int16_t paceDelay = PaceDelayFor(s.rating);
  // The function keys are trapped only from here, with both ratings printed, until Esc ends the
  // loop.
  con.Traps().EnableAll();
  {
    OnScreen onScreen(s);
    for (;;) {
      // Stays set after the screen is left; the end of the main sequence draws the closing note
      // only if it is set.
      s.resultsShown = true;
      con.Color(7, 0);
      // Blanks the bar so that each cycle grows it again from the left.
      con.PrintRepeat(kBarRow, kBarFirstColumn, ' ', thisBar);
      con.Color(14, 0);
      float step = 3.0f;
      for (int col = kBarFirstColumn; col <= kBarFirstColumn - 1 + thisBar; ++col) {
        // The wait shrinks from 2.98 ms and is rounded to whole milliseconds, so the later blocks
        // of a long bar come slightly faster: the 26th waits 2.48, rounded to 2.
        step -= 0.02f;
        Wait(s, RoundToInt(step));
        con.PrintRepeat(kBarRow, col, kBlockChar, 1);
      }
      con.Sound(800, 0.05);
      Wait(s, paceDelay);
      // Looked at once per cycle, so Esc takes effect only after the bar is full and the pause is
      // over.
      if (con.Inkey() == "\x1b") break;
    }
  }
  con.Traps().DisableAll();
}

}  // namespace kv
