// The small text forms the reports share: fixed decimals, processor lists, the options as a
// command line, trailing blanks taken off, and words wrapped under a hanging indent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kvrate/record/run_record.h"

namespace kv::rate {

// value with this many decimals, "%.*f".
std::string Fixed(double value, int decimals);

// A coverage or confidence, a fraction, in percent with the decimals that keep what it falls
// short of 100% in sight: one at least, and as many as the shortfall's first digit needs
// ("96.9%", "99.6%", "99.95%"); "100.0%" only for 1.
std::string CoveragePercent(double fraction);

// A planned level, a fraction, in percent to 0.01% without trailing zeros: "95%", "97.5%".
std::string LevelPercent(double fraction);

// The shortest form of a number that reads back as the same double ("0.5", "2", "1e-07").
std::string Shortest(double value);

// A processor list in the kernel's form, "0-3,8"; the inverse of ParseProcessorList.
std::string ProcessorList(const std::vector<int>& processors);

// The options that shape the measurement as a command line would give them, "--repeat 10
// --pin auto"; "" for the defaults.
std::string OptionsText(const RunOptions& options);

// The labels as --label would give them, "branch=main commit=4f2a1c0 nightly"; "" for none.
std::string LabelsText(const Labels& labels);

// How the test pass was sized: "three times the calibrated rate" or "0.5 s".
std::string PassLengthText(const RunOptions& options);

// The passes shorter than this span fewer than 19 ticks of the test programs' clock.
constexpr double kShortPassSeconds = 1.0;
// For --seconds below kShortPassSeconds, what the timer tick's quantisation does to the
// spread; "" otherwise.
std::string ShortPassNote(const RunOptions& options);
// text with every byte that does not belong to a well-formed UTF-8 sequence replaced by
// U+FFFD, the replacement character: what the reports, the history and JSON hold of a text
// from outside (a host name, a program's message).
std::string ValidUtf8(std::string_view text);

// ValidUtf8(text) with its control characters (C0, DEL and C1) written as escapes, "\x1b"
// and "\u009b", so that a text from outside cannot move the cursor or change the colours of
// the terminal that shows a report.
std::string Printable(std::string_view text);

// Whether text is well-formed UTF-8 throughout.
bool IsUtf8(std::string_view text);
// Whether text holds a control character: C0, DEL, or C1 in UTF-8.
bool HasControl(std::string_view text);

// text as a terminal can show it on one line without being driven by it: its control
// characters written as escapes ("\x0a", "\u009b") and every byte that is not part of
// well-formed UTF-8 as "\xff", the rest as it is. For a path or a word of the command line,
// whose bytes are kept as they are, named in a message.
std::string Shown(std::string_view text);

// The error line "kvrate: what" with its line end, what as Shown gives it, so that a newline
// in a path cannot split the line or an escape sequence drive the terminal.
std::string ErrorLine(std::string_view what);

// text without the blanks at its end.
std::string WithoutTrailingBlanks(std::string text);

// prefix and text broken at blanks into lines of at most width columns, the lines after the
// first indented as far as the prefix reaches; a word longer than a line stands alone. No
// line end after the last line.
std::string Wrapped(std::string_view prefix, std::string_view text, size_t width);

}  // namespace kv::rate
