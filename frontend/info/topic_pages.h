// The constant content of the topic pages: every heading and text line with its row and
// column, and the tables of the product comparison, the feature comparison and the sample
// database, each piece with its colour.
#pragma once

#include <string>
#include <vector>

namespace kv {

constexpr int kTopicCount = 12;

enum class PieceKind { kHeading, kText, kTable };

// One text written on a page: row, column, foreground colour (on the window background)
// and the CP437 text.
struct PagePiece {
  int row;
  int col;
  int fg;
  PieceKind kind;
  std::string text;
};

struct TopicColours {
  int fg;
  int bg;
};

// Pages of a topic 1..12; 0 for any other number.
int TopicPageCount(int topic);
// Window colours of a topic's pages.
TopicColours TopicWindowColours(int topic);
// Everything written on a page after its window is drawn, in drawing order; nothing for a
// page past the last.
std::vector<PagePiece> TopicPage(int topic, int page);

}  // namespace kv
