// Fixture files of screen rows, read the same way by the test-face and the terminal tests.
// A line "RR|text" is row RR's whole text (UTF-8, trailing blanks not significant);
// "RR:CC|runs" is the colour runs of row RR from column CC ("1Fx36 4Ex3": 36 cells of
// attribute 1Fh, then 3 of 4Eh); lines starting with # are comments.
#pragma once

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace kvfixture {

// Number of cells a run-length colour text covers.
inline int RunCells(const std::string& runs) {
  int total = 0;
  std::istringstream in(runs);
  std::string run;
  while (in >> run) {
    size_t x = run.find('x');
    if (x != std::string::npos) total += std::stoi(run.substr(x + 1));
  }
  return total;
}

// Run-length colour text of the attribute each column from..to has.
inline std::string ColourRuns(int from, int to, const std::function<int(int col)>& attrAt) {
  std::string out;
  int runAttr = -1, runLen = 0;
  auto flush = [&] {
    if (runLen == 0) return;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%02Xx%d", out.empty() ? "" : " ", runAttr, runLen);
    out += buf;
  };
  for (int c = from; c <= to; ++c) {
    int a = attrAt(c);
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

inline std::string TrimmedRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// Every difference between the fixture file and a screen, empty when all match. rowText
// gives a row's text without trailing blanks; colourRow the runs of columns from..to.
inline std::string Compare(const std::string& path, const std::string& name,
                           const std::function<std::string(int row)>& rowText,
                           const std::function<std::string(int row, int from, int to)>& colourRow) {
  std::ifstream in(path);
  if (!in) return "cannot open fixture " + name + "\n";
  std::string diffs, line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    size_t bar = line.find('|');
    if (bar == std::string::npos) {
      diffs += name + ":" + std::to_string(lineNo) + ": no '|'\n";
      continue;
    }
    std::string head = line.substr(0, bar), want = line.substr(bar + 1);
    size_t colon = head.find(':');
    int row = std::stoi(head.substr(0, colon));
    std::string got;
    if (colon == std::string::npos) {
      want = TrimmedRight(want);
      got = rowText(row);
    } else {
      int col = std::stoi(head.substr(colon + 1));
      got = colourRow(row, col, col + RunCells(want) - 1);
    }
    if (got != want)
      diffs += name + ":" + std::to_string(lineNo) + " row " + head + "\n  want: " + want +
               "\n  got:  " + got + "\n";
  }
  return diffs;
}

}  // namespace kvfixture
