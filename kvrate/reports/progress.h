// The progress line on standard error: a bar per pass with the elapsed and the expected
// seconds, and the rules for when it is drawn and when it may use control sequences.
#pragma once

#include <optional>
#include <string>

namespace kv::rate {

struct PassProgress {
  std::string label;  // "VELO*16 rating 2 of 10"
  double elapsedSeconds = 0.0;
  std::optional<double> expectedSeconds;  // none while a calibration sizes the pass
};

// Progress is drawn only on a terminal, and not with --quiet.
bool DrawsProgress(bool stderrIsTerminal, bool quiet);

// Colour and other escape sequences only on a terminal, and never when NO_COLOR is set to a
// text that is not empty (noColor is getenv("NO_COLOR")).
bool UsesEscapes(bool streamIsTerminal, const char* noColor);

// The line that redraws the progress in place: a carriage return, the label, the bar and
// "1.4 s of 3.0 s", within width - 1 columns so that the terminal never wraps it. With
// escapes the bar is green and the rest of the line is erased; without them blanks pad the
// line to cover a longer one before it.
std::string ProgressLine(const PassProgress& progress, size_t width, bool escapes);

// What clears the progress line before the report: the line's columns blanked, the cursor at
// its start.
std::string ProgressClear(size_t width, bool escapes);

}  // namespace kv::rate
