// The progress line on standard error and the rules for drawing it and for escape codes.
#include "kvrate/reports/progress.h"

#include <gtest/gtest.h>

namespace {

using kv::rate::PassProgress;
using kv::rate::ProgressClear;
using kv::rate::ProgressLine;

struct LineCase {
  const char* name;
  PassProgress progress;
  size_t width;
  const char* line;  // after the carriage return, without the padding blanks
};

class ProgressLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLines, FillTheTerminalLineWithoutWrapping) {
  const LineCase& c = GetParam();
  const std::string line = ProgressLine(c.progress, c.width, false);
  ASSERT_EQ(line.front(), '\r');
  // The blanks cover a longer line before it, and stop one column short of a wrap.
  EXPECT_EQ(line.size(), 1 + c.width - 1);
  std::string text = line.substr(1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  EXPECT_EQ(text, c.line);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

// The bar is 30 wide where there is room: 1.5 s of 3.0 s fill 15 of it; beyond the expected
// time it stays full. In 47 columns the label and times take 32, the brackets and blanks 4,
// leaving 11 for the bar, of which 1.0 s of 4.0 s fill 2. In 29 columns the label keeps 13.
INSTANTIATE_TEST_SUITE_P(
    Progress, ProgressLines,
    ::testing::Values(
        LineCase{"HalfWay",
                 {"VELO*16 rating 2 of 10", 1.5, 3.0},
                 80,
                 "VELO*16 rating 2 of 10  [###############...............]  1.5 s of 3.0 s"},
        LineCase{"Overdue",
                 {"VELO*32 rating 1 of 1", 4.25, 3.0},
                 80,
                 "VELO*32 rating 1 of 1  [##############################]  4.2 s of 3.0 s"},
        LineCase{"Calibrating",
                 {"VELO*16 calibrating", 0.4, std::nullopt},
                 80,
                 "VELO*16 calibrating  0.4 s"},
        LineCase{"NarrowBar",
                 {"VELO*16 rating 2", 1.0, 4.0},
                 48,
                 "VELO*16 rating 2  [##.........]  1.0 s of 4.0 s"},
        LineCase{"NoRoomForABar",
                 {"VELO*16 rating 12 of 20", 1.0, 4.0},
                 40,
                 "VELO*16 rating 12 of 20  1.0 s of 4.0 s"},
        LineCase{"LabelCut",
                 {"VELO*16 rating 12 of 20", 1.0, 4.0},
                 30,
                 "VELO*16 ratin  1.0 s of 4.0 s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Progress, EscapesColourTheBarAndEraseTheRestOfTheLine) {
  const PassProgress p{"VELO*16 rating 2 of 10", 1.5, 3.0};
  const std::string line = ProgressLine(p, 80, true);
  EXPECT_EQ(line,
            "\rVELO*16 rating 2 of 10  [\x1b[32m###############\x1b[0m...............]  1.5 s of "
            "3.0 s\x1b[K");
  EXPECT_EQ(ProgressClear(80, true), "\r\x1b[K");
  EXPECT_EQ(ProgressClear(6, false), "\r     \r");
}

TEST(Progress, IsDrawnOnlyOnATerminalAndNotWhenQuiet) {
  EXPECT_TRUE(kv::rate::DrawsProgress(true, false));
  EXPECT_FALSE(kv::rate::DrawsProgress(false, false));
  EXPECT_FALSE(kv::rate::DrawsProgress(true, true));
}

TEST(Progress, EscapesOnlyOnATerminalWithoutNoColor) {
  EXPECT_TRUE(kv::rate::UsesEscapes(true, nullptr));
  EXPECT_TRUE(kv::rate::UsesEscapes(true, ""));  // NO_COLOR counts when it is not empty
  EXPECT_FALSE(kv::rate::UsesEscapes(true, "1"));
  EXPECT_FALSE(kv::rate::UsesEscapes(false, nullptr));
}

}  // namespace
