// The run-count conversion of the test programs' one argument.
#pragma once

#include <cstdint>

namespace kv {

// The leading characters that kv1.exe and kv2.exe skip.
inline bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The leading characters that kv34.exe skips: codes 32 and 9 to 13.
inline bool IsWhiteSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Leading characters that `skipped` accepts, one optional sign, then decimal digits up to the
// first other character, in 32-bit arithmetic that wraps around; no digits give 0.
inline int32_t ConvertRunCount(const char* text, bool (*skipped)(char)) {
  while (skipped(*text)) ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + static_cast<uint32_t>(*text++ - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

}  // namespace kv
