// A numbered run-time error of the front end (the numbers are pc::ErrorNumber): the
// program's own warnings and the system's failures. Every one ends in the single error trap.
#pragma once

#include <stdexcept>
#include <string>

#include "pc/errors.h"

namespace kv {

struct RunError : std::runtime_error {
  explicit RunError(int n) : std::runtime_error("run-time error " + std::to_string(n)), number(n) {}
  int number;
};

}  // namespace kv
