// Decimal numbers in text: the check that a word is all digits, and the decimal writing of a
// number that a signal handler may use.
#pragma once

#include <cstddef>
#include <string_view>

namespace pc::sys {

// Whether text is one or more of the digits 0 to 9 and nothing else (no sign, no blank).
bool AllDigits(std::string_view text);

// text followed by the decimal digits of number, ended by a nul, into buffer, which holds at
// least std::strlen(text) + 21 bytes. Async-signal-safe.
void AppendDecimal(char* buffer, const char* text, unsigned long number);

}  // namespace pc::sys
