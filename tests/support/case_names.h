// Readable, stable names for the cases of parameterized tests, built from their values.
#pragma once

#include <cstdio>
#include <string>

namespace kvtest {

// A number as a part of a test name (letters, digits and underscores only): 0.25 is
// "0_25", -1 is "minus1", 3e+38 is "3e38".
inline std::string NumberName(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", value);
  std::string name;
  for (const char* c = text; *c; ++c) {
    if (*c == '.') {
      name += '_';
    } else if (*c == '-') {
      name += "minus";
    } else if (*c != '+') {
      name += *c;
    }
  }
  return name;
}

}  // namespace kvtest
