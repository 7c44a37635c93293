// A small canvas of plain characters that the charts draw on: rows of blanks, characters and
// words put at a row and column (clipped at the edges), and the text of its rows with no
// trailing blanks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::rate {

class TextCanvas {
 public:
  TextCanvas(size_t rows, size_t columns) : rows_(rows, std::string(columns, ' ')) {}

  char At(size_t row, size_t column) const { return rows_[row][column]; }
  // Puts c at row and column; nothing outside the canvas.
  void Put(size_t row, size_t column, char c);
  // Writes text from row and column on, what reaches past the right edge cut off.
  void Write(size_t row, size_t column, std::string_view text);
  // Every row with its trailing blanks taken off, each ending in a line end.
  std::string Text() const;

 private:
  std::vector<std::string> rows_;
};

}  // namespace kv::rate
