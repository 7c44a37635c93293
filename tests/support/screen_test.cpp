// Reading the test face's screen back, and fixtures of screen rows.
#include "tests/support/screen_test.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "pc/cp437.h"

namespace kvtest {

ScreenTest::ScreenTest() : session(std::make_unique<kv::Session>(machine)) {
  session->FrameSingle = 1.0f;
  session->FrameDouble = 2.0f;
}

static int PageOf(const pc::Machine& m, int page) { return page < 0 ? m.ShownPage() : page; }

std::string Cells(const pc::Machine& m, int row, int fromCol, int toCol, int page) {
  std::string out;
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
  std::string out;
  int runAttr = -1, runLen = 0;
  auto flush = [&] {
    if (runLen == 0) return;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%02Xx%d", out.empty() ? "" : " ", runAttr, runLen);
    out += buf;
  };
  for (int c = fromCol; c <= toCol; ++c) {
    int a = m.CellAttr(PageOf(m, page), row, c);
    if (a != runAttr) {
      flush();
      runAttr = a;
      runLen = 0;
    }
    ++runLen;
  }
  flush();
  return out;
}

std::string ScreenText(const pc::Machine& m, int page) {
  std::string out;
  for (int r = 1; r <= pc::kRows; ++r) out += RowText(m, r, page) + "\n";
  return out;
}

// Number of cells a run-length colour text covers.
static int RunCells(const std::string& runs) {
  int total = 0;
  std::istringstream in(runs);
  std::string run;
  while (in >> run) {
    size_t x = run.find('x');
    if (x != std::string::npos) total += std::stoi(run.substr(x + 1));
  }
  return total;
}

std::string CompareWithFixture(const pc::Machine& m, const std::string& fixtureName, int page) {
  std::ifstream in(std::string(KV_FIXTURE_DIR) + "/" + fixtureName);
  if (!in) return "cannot open fixture " + fixtureName + "\n";
  std::string diffs, line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    size_t bar = line.find('|');
    if (bar == std::string::npos) {
      diffs += fixtureName + ":" + std::to_string(lineNo) + ": no '|'\n";
      continue;
    }
    std::string head = line.substr(0, bar), want = line.substr(bar + 1);
    size_t colon = head.find(':');
    int row = std::stoi(head.substr(0, colon));
    std::string got;
    if (colon == std::string::npos) {
      while (!want.empty() && want.back() == ' ') want.pop_back();
      got = RowText(m, row, page);
    } else {
      int col = std::stoi(head.substr(colon + 1));
      got = ColourRow(m, row, col, col + RunCells(want) - 1, page);
    }
    if (got != want)
      diffs += fixtureName + ":" + std::to_string(lineNo) + " row " + head + "\n  want: " + want +
               "\n  got:  " + got + "\n";
  }
  return diffs;
}

}  // namespace kvtest
