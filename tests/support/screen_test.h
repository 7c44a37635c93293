// Helpers for running screens on the test face and reading the 80x25 screen back.
#pragma once

#include <memory>
#include <string>

#include "frontend/flow/session.h"
#include "tests/face/test_machine.h"

namespace kvtest {

// A test machine and a session on it.
struct ScreenTest {
  ScreenTest();
  pc::TestMachine machine;
  std::unique_ptr<kv::Session> session;
  kv::Session& s() { return *session; }
};

// Row text (UTF-8) of a display page; the shown page by default.
std::string RowText(const pc::Machine& m, int row, int page = -1);
// Text of columns from..to of a row.
std::string Cells(const pc::Machine& m, int row, int fromCol, int toCol, int page = -1);
// Attributes of cells fromCol..toCol of a row, run-length coded: "1Fx36 4Ex3" is 36 cells
// of attribute 1Fh (bright white on blue) then 3 of 4Eh. Bit 7 (80h) is blink.
std::string ColourRow(const pc::Machine& m, int row, int fromCol, int toCol, int page = -1);
// The whole shown screen as 25 lines of text.
std::string ScreenText(const pc::Machine& m, int page = -1);
// Compares rows of the screen with a fixture file under tests/fixtures. Each fixture line is
// "RR|text" (row RR's whole text, UTF-8, trailing blanks not significant) or
// "RR:CC|colours" (ColourRow of the row from column CC on, for as many cells as the runs
// cover); lines starting with # are comments. Returns every difference, empty when all
// match.
std::string CompareWithFixture(const pc::Machine& m, const std::string& fixtureName, int page = -1);

}  // namespace kvtest
