// Code page 437: the Unicode character of each of the 256 PC text-mode glyphs, how each is
// shown where only ASCII may be written, and the codes of the line, block and box glyphs that
// the screens draw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

namespace glyph {
constexpr uint8_t kSingleVertical = 179;     // │
constexpr uint8_t kSingleTopRight = 191;     // ┐
constexpr uint8_t kSingleBottomLeft = 192;   // └
constexpr uint8_t kSingleDownTee = 194;      // ┬
constexpr uint8_t kSingleRightTee = 195;     // ├
constexpr uint8_t kSingleHorizontal = 196;   // ─
constexpr uint8_t kSingleBottomRight = 217;  // ┘
constexpr uint8_t kSingleTopLeft = 218;      // ┌
constexpr uint8_t kDoubleVertical = 186;     // ║
constexpr uint8_t kDoubleTopRight = 187;     // ╗
constexpr uint8_t kDoubleBottomRight = 188;  // ╝
constexpr uint8_t kDoubleBottomLeft = 200;   // ╚
constexpr uint8_t kDoubleTopLeft = 201;      // ╔
constexpr uint8_t kDoubleHorizontal = 205;   // ═
constexpr uint8_t kFullBlock = 219;          // █
constexpr uint8_t kLowerHalfBlock = 220;     // ▄
constexpr uint8_t kUpperHalfBlock = 223;     // ▀
constexpr uint8_t kSquare = 254;             // ■
}  // namespace glyph

char32_t Cp437ToUnicode(uint8_t ch);
// UTF-8 text of a run of CP437 bytes (character 0 shows as a blank).
std::string Cp437ToUtf8(std::string_view cp437);
void AppendUtf8(std::string& out, char32_t cp);
// The CP437 byte for a Unicode character, or '?' when it has none.
uint8_t UnicodeToCp437(char32_t cp);
// CP437 bytes of a UTF-8 text.
std::string Utf8ToCp437(std::string_view utf8);

// A glyph where only ASCII may be written: the character of the terminal's line-drawing set
// (the DEC special graphics as curses' ACS names them: 'q' a horizontal line, 'l' an upper
// left corner, 'a' the checkerboard, 'o' and 's' the top and bottom scan lines, ...) that
// shows it, 0 for none; and an ASCII character that stands in for it where the terminal
// lacks that one. Double lines are drawn single; blocks and squares are the checkerboard,
// which every line-drawing set has (its solid block is rare). ASCII stands as it is.
struct AsciiGlyph {
  char lineDrawing;
  char ascii;
};
AsciiGlyph Cp437AsciiGlyph(uint8_t ch);

}  // namespace pc
