// The charts' text canvas.
#include "kvrate/reports/text_canvas.h"

#include "kvrate/reports/text_format.h"

namespace kv::rate {

// The indices are unsigned, so checking the upper bound is enough.
void TextCanvas::Put(size_t row, size_t column, char c) {
  if (row < rows_.size() && column < rows_[row].size()) rows_[row][column] = c;
}

// Each character is clipped by Put, so a row below the canvas writes nothing.
void TextCanvas::Write(size_t row, size_t column, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) Put(row, column + i, text[i]);
}

std::string TextCanvas::Text() const {
  std::string text;
  for (const std::string& row : rows_) text += WithoutTrailingBlanks(row) + "\n";
  return text;
}

}  // namespace kv::rate
