// Reading the test face's screen back, and fixtures of screen rows.
#include "tests/support/screen_test.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "pc/cp437.h"
#include "tests/support/fixture.h"

namespace kvtest {

// The header declares machine before session, so the machine is already built here and is
// destroyed after the session that was given it.
ScreenTest::ScreenTest() : session(std::make_unique<kv::Session>(machine)) {}

// Any negative page means the page shown at the time of the call.
static int PageOf(const pc::Machine& m, int page) { return page < 0 ? m.ShownPage() : page; }

std::string Cells(const pc::Machine& m, int row, int fromCol, int toCol, int page) {
  std::string out;
  // Both ends are included; a glyph outside ASCII takes several bytes, so byte offsets in the
  // result are not columns.
  for (int c = fromCol; c <= toCol; ++c)
    pc::AppendUtf8(out, pc::Cp437ToUnicode(m.CellChar(PageOf(m, page), row, c)));
  return out;
}

std::string RowText(const pc::Machine& m, int row, int page) {
  std::string text = Cells(m, row, 1, pc::kColumns, page);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string ColourRow(const pc::Machine& m, int row, int fromCol, int toCol, int page) {
  return kvfixture::ColourRuns(fromCol, toCol,
                               [&](int c) { return m.CellAttr(PageOf(m, page), row, c); });
}

std::string ScreenText(const pc::Machine& m, int page) {
  std::string out;
  // A blank row still adds its newline, so line n is row n.
  for (int r = 1; r <= pc::kRows; ++r) out += RowText(m, r, page) + "\n";
  return out;
}

std::string CompareWithFixture(const pc::Machine& m, const std::string& fixtureName, int page) {
  // A colour line "05:21|1Fx36 4Ex3" covers 39 cells, so ColourRow gets columns 21 to 59.
  return kvfixture::Compare(
      std::string(KV_FIXTURE_DIR) + "/" + fixtureName, fixtureName,
      [&](int row) { return RowText(m, row, page); },
      [&](int row, int from, int to) { return ColourRow(m, row, from, to, page); });
}

}  // namespace kvtest
