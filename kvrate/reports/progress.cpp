// The progress line and the rules for drawing it.
#include "kvrate/reports/progress.h"

#include <algorithm>
#include <cmath>

#include "kvrate/reports/text_format.h"

namespace kv::rate {

namespace {

constexpr size_t kWidestBar = 30;
constexpr size_t kNarrowestBar = 5;
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kPlain = "\x1b[0m";
constexpr const char* kEraseToEnd = "\x1b[K";

}  // namespace

bool DrawsProgress(bool stderrIsTerminal, bool quiet) { return stderrIsTerminal && !quiet; }

bool UsesEscapes(bool streamIsTerminal, const char* noColor) {
  return streamIsTerminal && (noColor == nullptr || noColor[0] == '\0');
}

std::string ProgressLine(const PassProgress& p, size_t width, bool escapes) {
  const size_t columns = width > 1 ? width - 1 : 0;
  std::string times = Fixed(p.elapsedSeconds, 1) + " s";
  if (p.expectedSeconds) times += " of " + Fixed(*p.expectedSeconds, 1) + " s";
  std::string label = p.label;

  // The bar takes what the label and the times leave, up to its widest.
  size_t bar = 0;
  const size_t fixed = label.size() + 2 + times.size();
  if (p.expectedSeconds && columns > fixed + 4 + kNarrowestBar)
    bar = std::min(kWidestBar, columns - fixed - 4);
  std::string line = label + "  ";
  std::string shown;
  if (bar > 0) {
    const double part = *p.expectedSeconds > 0.0
                            ? std::clamp(p.elapsedSeconds / *p.expectedSeconds, 0.0, 1.0)
                            : 1.0;
    const size_t filled = static_cast<size_t>(std::floor(part * static_cast<double>(bar)));
    const std::string done(filled, '#'), rest(bar - filled, '.');
    line += "[" + (escapes ? kGreen + done + kPlain : done) + rest + "]  ";
    shown = label + "  [" + done + rest + "]  ";
  } else {
    shown = line;
  }
  line += times;
  shown += times;
  // A line too long for the terminal has no bar; it loses the end of its label, then of
  // its times.
  if (shown.size() > columns) {
    const size_t room = columns > times.size() + 2 ? columns - times.size() - 2 : 0;
    line = room > 0 ? label.substr(0, room) + "  " + times : times.substr(0, columns);
    shown = line;
  }
  if (escapes) return "\r" + line + kEraseToEnd;
  return "\r" + line + std::string(columns - shown.size(), ' ');
}

std::string ProgressClear(size_t width, bool escapes) {
  if (escapes) return std::string("\r") + kEraseToEnd;
  std::string clear = "\r";
  clear.append(width > 1 ? width - 1 : 0, ' ');
  return clear + "\r";
}

}  // namespace kv::rate
