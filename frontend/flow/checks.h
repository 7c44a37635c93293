// The system checks at the start of the tests: extended memory and the expanded-memory
// manager on an 80386 or later, and the presence of the chosen test programs and that each
// is the program of its test.
#pragma once

#include <cstdint>

#include "frontend/flow/session.h"

namespace passes {
struct ProgramChoice;
}

namespace kv {

// The smallest extended memory, in KB, that the 32-bit test runs reliably with.
constexpr int32_t kExtendedMemoryLimitKb = 1024;

// -1 when an expanded-memory manager is installed and answers, else 0.
int16_t DetectEmm(Session& s);

// How RunTests starts: afresh, or again after Continue on a warning, which skips the
// extended-memory check on that start.
enum class TestsStart { kFresh, kResumed };

// Takes the CPU class and raises the memory warnings that apply (248, 249, 239).
void CheckSystem(Session& s, TestsStart start);

// Raises error 53 for the first chosen test program that cannot be opened; then, program by
// program, error 253 for one that is damaged and error 252 for a program of another kind
// than its test runs (the 32-bit test one of the machine's 32-bit mode, the others one of the
// front end's own kind).
void CheckTestPrograms(Session& s, const passes::ProgramChoice& choice);

}  // namespace kv
