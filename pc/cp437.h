// Code page 437: the Unicode character of each of the 256 PC text-mode glyphs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

char32_t Cp437ToUnicode(uint8_t ch);
// UTF-8 text of a run of CP437 bytes (character 0 shows as a blank).
std::string Cp437ToUtf8(std::string_view cp437);
void AppendUtf8(std::string& out, char32_t cp);
// The CP437 byte for a Unicode character, or '?' when it has none.
uint8_t UnicodeToCp437(char32_t cp);
// CP437 bytes of a UTF-8 text.
std::string Utf8ToCp437(std::string_view utf8);

}  // namespace pc
