// A numbered run-time error of the front end: the program's own warnings (239, 248, 249)
// and the system's failures (53 file not found, 5 and 7 failed start, 62 input past end of
// file, 11 division by zero). Every one ends in the single error trap.
#pragma once

#include <stdexcept>
#include <string>

namespace kv {

struct RunError : std::runtime_error {
  explicit RunError(int n) : std::runtime_error("run-time error " + std::to_string(n)), number(n) {}
  int number;
};

}  // namespace kv
