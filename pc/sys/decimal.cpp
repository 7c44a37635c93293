// Decimal numbers in text: the digit check and the signal-safe decimal writing.
#include "pc/sys/decimal.h"

#include <algorithm>
#include <cstring>

namespace pc::sys {

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void AppendDecimal(char* buffer, const char* text, unsigned long number) {
  const size_t length = std::strlen(text);
  std::memcpy(buffer, text, length);
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  size_t at = length;
  while (count > 0) buffer[at++] = digits[--count];
  buffer[at] = '\0';
}

}  // namespace pc::sys
