// The fixed pictures of the two demonstration sequences of topic 6: the displays of the
// Kirvello and Kirvello Plus editions and their analysis boxes, as cells written in order.
#pragma once

#include <array>
#include <cstdint>

#include "frontend/probes/probes.h"
#include "pc/cp437.h"

namespace kv::demo {

// One write of a picture in colour fg on bg: a text at (row, col), or count copies of one
// CP437 character from (row, col) across the row or down the column.
struct Item {
  enum class Kind { kText, kAcross, kDown };
  Kind kind;
  int row, col, fg, bg;
  const char* text;
  uint8_t ch;
  int count;
};

constexpr Item Text(int row, int col, int fg, int bg, const char* text) {
  return {Item::Kind::kText, row, col, fg, bg, text, 0, 0};
}
constexpr Item Across(int row, int col, int fg, int bg, uint8_t ch, int count) {
  return {Item::Kind::kAcross, row, col, fg, bg, nullptr, ch, count};
}
constexpr Item Down(int row, int col, int fg, int bg, uint8_t ch, int count) {
  return {Item::Kind::kDown, row, col, fg, bg, nullptr, ch, count};
}

// A window of the window parameter block, frame aside.
struct Window {
  ScreenRect area;
  int fg, bg;
};

namespace glyph = pc::glyph;

// The page window of the topic pages, in force before and after a sequence.
constexpr Window kPageWindow = {{5, 21, 20, 60}, 11, 1};

// The notice that takes the pictures' place on a monochrome display, in the page window.
constexpr std::array kMonoNotice = {
    Text(11, 26, 14, 1, "You must have a color monitor"),
    Text(12, 26, 14, 1, "to display the demonstration"),
    Text(13, 26, 14, 1, "screens for Kirvello."),
};

// Demonstration A: the Kirvello full-screen display, framed by the window in its double
// frame.
constexpr Window kScreenA = {{2, 1, 24, 80}, 15, 0};

constexpr std::array kPictureA = {
    // Title bar and key lines; the key names lie on the bottom frame.
    Across(1, 1, 0, 7, ' ', 80),
    Text(1, 34, 0, 7, "Kirvello (tm)"),
    Across(25, 1, 0, 7, ' ', 80),
    Text(24, 3, 15, 0, "  F1      F2      F3     F4     F5       F6       F7     Esc "),
    // "Sounc" is the displays' own spelling of the key name.
    Text(25, 3, 0, 7, " Help  Analysis  Rerun  Blink  Sounc  Ordering  License  Quit "),
    // System names.
    Text(6, 4, 14, 0, "This System"),
    Text(9, 4, 15, 0, "25Mhz i486DX"),
    Text(12, 4, 15, 0, "16Mhz i486SX"),
    Text(15, 4, 15, 0, "25Mhz 80386DX"),
    Text(18, 4, 15, 0, "20Mhz 80386SX"),
    // Ratings.
    Text(4, 63, 15, 0, "VELO*16 VELO*32"),
    Text(6, 64, 15, 0, " 20.1    27.0"),
    Text(9, 64, 15, 0, " 14.5    20.0"),
    Text(12, 64, 15, 0, "  9.1    13.0"),
    Text(15, 65, 15, 0, " 5.2     8.5"),
    Text(18, 65, 15, 0, " 2.7     4.2"),
    // Chart frame and scale.
    Down(6, 19, 15, 0, glyph::kSingleVertical, 15),
    Across(20, 19, 15, 0, glyph::kSingleHorizontal, 58),
    Across(20, 19, 15, 0, glyph::kSingleRightTee, 1),
    Across(20, 35, 15, 0, glyph::kSingleDownTee, 1),
    Across(20, 51, 15, 0, glyph::kSingleDownTee, 1),
    Across(20, 69, 15, 0, glyph::kSingleDownTee, 1),
    Text(21, 19, 15, 0, "0"),
    Text(21, 34, 15, 0, "10"),
    Text(21, 50, 15, 0, "20"),
    Text(21, 68, 15, 0, "30"),
    Text(22, 26, 15, 0, "Millions of Instructions Per Second (MIPS)"),
    // Bars; the first is drawn once more at the end.
    Across(6, 20, 14, 0, glyph::kFullBlock, 42),
    Across(9, 20, 10, 0, glyph::kFullBlock, 30),
    Across(12, 20, 11, 0, glyph::kFullBlock, 20),
    Across(15, 20, 13, 0, glyph::kFullBlock, 10),
    Across(18, 20, 12, 0, glyph::kFullBlock, 5),
    Across(6, 20, 14, 0, glyph::kFullBlock, 42),
};

// Demonstration A's analysis box, in a single frame over the chart.
constexpr Window kAnalysisA = {{11, 22, 15, 57}, 0, 7};

constexpr std::array kAnalysisTextA = {
    Text(11, 32, 0, 7, " A N A L Y S I S "),
    Text(12, 24, 0, 7, "This system is 253% faster than"),
    Text(13, 24, 0, 7, "an 80286 system and 453% slower"),
    Text(14, 24, 0, 7, "than an i486 system."),
    Text(15, 30, 4, 7, " Press Esc to exit "),
    // The frame line replaces the key names of row 24; the key line goes blank.
    Across(24, 2, 15, 0, glyph::kDoubleHorizontal, 78),
    Across(25, 1, 0, 7, ' ', 80),
};

// Demonstration B: the Kirvello Plus presentation display, blue without a frame.
constexpr Window kScreenB = {{2, 1, 24, 80}, 11, 1};

constexpr std::array kPictureB = {
    // Title bar, menu bar and key lines.
    Across(1, 1, 0, 7, ' ', 80),
    Text(1, 26, 0, 7, "Kirvello Plus (tm) OEM Edition"),
    Across(2, 1, 0, 3, ' ', 80),
    Text(2, 2, 0, 3, "Tests  Results  Reports  Defaults  Help  Quit"),
    Across(24, 1, 0, 3, ' ', 80),
    Across(25, 1, 0, 7, ' ', 80),
    Text(24, 2, 0, 3, " F1      F2      F3     F4    F5     F6     F7     F8     Esc"),
    Text(25, 2, 0, 7, "Help  Analysis  Rerun  Save  Blink  Sound  Lock  License  Quit"),
    // System names.
    Text(6, 2, 14, 1, "This System"),
    Text(9, 2, 15, 1, "Your System #1"),
    Text(10, 2, 15, 1, "50Mhz i486DX2"),
    Text(12, 2, 15, 1, "Your System #2"),
    Text(13, 2, 15, 1, "33Mhz i486DX"),
    Text(15, 2, 15, 1, "Competitor PC #1"),
    Text(16, 2, 15, 1, "50Mhz i486DX2"),
    Text(18, 2, 15, 1, "Competitor PC #2"),
    Text(19, 2, 15, 1, "33Mhz i486DX"),
    // Ratings.
    Text(4, 65, 11, 1, "VELO*16 VELO*32"),
    Text(6, 66, 15, 1, " 11.3    16.5"),
    Text(9, 66, 15, 1, " 28.3    36.0"),
    Text(12, 66, 15, 1, " 21.9    28.5"),
    Text(15, 66, 15, 1, " 26.6    33.5"),
    Text(18, 66, 15, 1, " 20.1    26.0"),
    // Chart frame and scale.
    Down(6, 19, 15, 1, glyph::kSingleVertical, 15),
    Across(20, 19, 15, 1, glyph::kSingleHorizontal, 59),
    Across(20, 19, 15, 1, glyph::kSingleRightTee, 1),
    Across(20, 35, 15, 1, glyph::kSingleDownTee, 1),
    Across(20, 51, 15, 1, glyph::kSingleDownTee, 1),
    Across(20, 69, 15, 1, glyph::kSingleDownTee, 1),
    Text(21, 19, 15, 1, "0"),
    Text(21, 34, 15, 1, "14"),
    Text(21, 50, 15, 1, "28"),
    Text(21, 68, 15, 1, "42"),
    Text(22, 26, 15, 1, "Millions of Instructions Per Second (MIPS)"),
    // Bars.
    Across(6, 20, 14, 1, glyph::kFullBlock, 18),
    Across(9, 20, 10, 1, glyph::kFullBlock, 44),
    Across(12, 20, 11, 1, glyph::kFullBlock, 33),
    Across(15, 20, 13, 1, glyph::kFullBlock, 39),
    Across(18, 20, 12, 1, glyph::kFullBlock, 28),
    // Shadows: a row of upper halves below each bar, a lower half after its end.
    Across(7, 21, 0, 1, glyph::kUpperHalfBlock, 18),
    Across(6, 38, 0, 1, glyph::kLowerHalfBlock, 1),
    Across(10, 21, 0, 1, glyph::kUpperHalfBlock, 44),
    Across(9, 64, 0, 1, glyph::kLowerHalfBlock, 1),
    Across(13, 21, 0, 1, glyph::kUpperHalfBlock, 33),
    Across(12, 53, 0, 1, glyph::kLowerHalfBlock, 1),
    Across(16, 21, 0, 1, glyph::kUpperHalfBlock, 39),
    Across(15, 59, 0, 1, glyph::kLowerHalfBlock, 1),
    Across(19, 21, 0, 1, glyph::kUpperHalfBlock, 28),
    Across(18, 48, 0, 1, glyph::kLowerHalfBlock, 1),
};

// Demonstration B's key lines while its analysis window is shown.
constexpr std::array kAnalysisKeysB = {
    Across(24, 1, 0, 3, ' ', 80),
    Across(25, 1, 0, 7, ' ', 80),
    Text(25, 3, 0, 7, " Esc = Exit"),
};

// Demonstration B's analysis window, in a single frame over rows 2 to 24.
constexpr Window kAnalysisB = {{2, 15, 24, 66}, 0, 7};

constexpr std::array kAnalysisTextB = {
    Text(2, 30, 0, 7, " Performance Analysls "),
    Text(4, 17, 0, 7, "This 16.5 MIPS system is..."),
    Text(6, 18, 0, 7, " 5,388 percent faster than a  5 Mhz 8088 PC"),
    Text(7, 18, 0, 7, " 1,274 percent faster than a  6 Mhz 80286 PC"),
    Text(8, 18, 0, 7, "   587 percent faster than a 16 Mhz 80286 PC"),
    Text(9, 18, 0, 7, "   560 percent faster than a 16 Mhz 80386SX PC"),
    Text(10, 18, 0, 7, "   292 percent faster than a 20 Mhz 80386SX PC"),
    Text(11, 18, 0, 7, "   292 percent faster than a 20 Mhz 80386SL PC"),
    Text(12, 18, 0, 7, "   211 percent faster than a 25 Mhz 80386SL PC"),
    Text(13, 18, 0, 7, "   174 percent faster than a 16 Mhz 80386DX PC"),
    Text(14, 18, 0, 7, "    94 percent faster than a 25 Mhz 80386DX PC"),
    Text(15, 18, 0, 7, "    44 percent faster than a 33 Mhz 80386DX PC"),
    Text(16, 18, 0, 7, "     0 percent faster than a 20 Mhz  i486SX PC"),
    Text(17, 18, 0, 7, "    21 percent slower than a 25 Mhz  i486SX PC"),
    Text(18, 18, 0, 7, "    21 percent slower than a 25 Mhz  i486DX PC"),
    Text(19, 18, 0, 7, "    63 percent slower than a 33 Mhz  i486DX PC"),
    Text(20, 18, 0, 7, "   118 percent slower than a 50 Mhz  i486DX2 PC"),
    Text(21, 18, 0, 7, "   146 percent slower than a 50 Mhz  i486DX PC"),
    Text(23, 17, 0, 7, "Based upon Intel data reported in PC Week."),
};

}  // namespace kv::demo
