// The analysis of the rating against an 8 MHz 80286 and a 25 MHz i486: the percent texts,
// the comparison words and the three lines of the sentence in the form that fits the box.
#pragma once

#include <string>

namespace kv {

// MIPS of the two reference processors.
constexpr float k80286Reference = 1.2f;
constexpr float kI486Reference = 20.0f;

struct Comparison {
  std::string percentText;  // "1566% "
  std::string word;         // "faster " or "slower "
};
// How this machine compares with one reference; rating above 0.
Comparison CompareWith(float reference, float rating);

struct Sentence {
  std::string line1, line2, line3;
};
// The sentence for a rating above 0: the system form, or the PC form when a line of the
// system form would be too long for the box.
Sentence AnalysisSentence(float rating);

}  // namespace kv
