// The text display of the stand-in PC: the video modes, the text buffers in memory (B800h in
// colour with page 1 at +1000h, B000h in monochrome), the place of a cell in them, and the
// adapter's drawing and shown pages.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint32_t kColourTextBase = 0xB8000;  // B800:0000, page 0; page 1 at +1000h
constexpr uint32_t kMonoTextBase = 0xB0000;    // B000:0000
constexpr uint32_t kPageBytes = 0x1000;
constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr uint8_t kMonoVideoMode = 7;
constexpr uint8_t kColourVideoMode = 3;

// Base of a display page's cells: B000h in mode 7 (one page only), else B800h + page*1000h.
constexpr uint32_t PageBase(bool mono, int page) {
  return mono ? kMonoTextBase : kColourTextBase + static_cast<uint32_t>(page & 1) * kPageBytes;
}

// Offset of cell (row, col), 1-based, in its page: character byte, then attribute byte.
constexpr uint32_t CellOffset(int row, int col) {
  return static_cast<uint32_t>(((row - 1) * kColumns + (col - 1)) * 2);
}

// Which page the program draws on and which one is shown; the monochrome adapter has one.
class DisplayPages {
 public:
  int Drawing() const { return drawing_; }
  int Shown() const { return shown_; }
  void SetDrawing(int page, bool mono) { drawing_ = mono ? 0 : (page & 1); }
  void SetShown(int page, bool mono) { shown_ = mono ? 0 : (page & 1); }

 private:
  int drawing_ = 0;
  int shown_ = 0;
};

// The text cursor: its cell, 1-based, whether it shows, and its shape as start and stop
// lines.
struct Cursor {
  int row = 1;
  int col = 1;
  bool visible = true;
  int start = 6;
  int stop = 7;
};

}  // namespace pc
