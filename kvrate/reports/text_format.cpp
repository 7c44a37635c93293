// The small text forms the reports share.
#include "kvrate/reports/text_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace kv::rate {

namespace {

// The length of the well-formed UTF-8 sequence at text[at], 0 when there is none: no
// overlong form, no surrogate, nothing above U+10FFFF.
size_t SequenceLength(std::string_view text, size_t at) {
  // The cast matters where plain char is signed: a byte of 0x80 or more would otherwise be
  // negative and fail the range tests below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 are left out because they could begin nothing but overlong forms; together with
  // stray continuation bytes (0x80 to 0xBF) and 0xF5 upwards they fall through to the 0 below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After 0xE0 a second byte under 0xA0 would spell a value below U+0800, which is overlong;
    // after 0xED one above 0x9F would spell a surrogate, U+D800 to U+DFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // The same narrowing for four bytes: 0xF0 0x8F would stay below U+10000 and 0xF4 0x90 would
    // pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test has to stand first, since it keeps byte(at + 1) inside text; a sequence cut
  // off by the end of text gives 0.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceLength(text, at);
    if (length == 0) {
      valid += kReplacement;
      // Stepping over one byte, not the length the lead byte promised, lets the bytes behind it be
      // tried afresh: E2 82 41 gives two replacement characters and then "A".
      ++at;
      continue;
    }
    valid.append(text.substr(at, length));
    at += length;
  }
  return valid;
}

std::string Printable(std::string_view text) {
  // Decoding comes first so that below a 0xC2 is known to be followed by a continuation byte,
  // which leaves the upper bound 0x9F as the one test for C1.
  const std::string valid = ValidUtf8(text);
  std::string shown;
  for (size_t at = 0; at < valid.size(); ++at) {
    const auto c = static_cast<unsigned char>(valid[at]);
    char escape[8];
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    } else if (c == 0xC2 && at + 1 < valid.size() &&
               static_cast<unsigned char>(valid[at + 1]) <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(valid[++at]));
      shown += escape;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

bool IsUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool HasControl(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) return true;
    // text may be malformed here, so the second byte needs its lower bound as well: C2 followed by
    // "A" is not a control character.
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[at + 1]) <= 0x9F)
      return true;
  }
  return false;
}

std::string Shown(std::string_view text) {
  std::string shown;
  char escape[8];
  for (size_t at = 0; at < text.size();) {
    const size_t length = SequenceLength(text, at);
    const auto c = static_cast<unsigned char>(text[at]);
    // A bad byte is escaped by its own value and one byte is consumed, so the original bytes stay
    // legible, where ValidUtf8 would merge them all into U+FFFD.
    if (length == 0 || c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
      ++at;
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[at + 1]));
      shown += escape;
      at += 2;
    } else {
      shown.append(text.substr(at, length));
      at += length;
    }
  }
  return shown;
}

std::string ErrorLine(std::string_view what) { return "kvrate: " + Shown(what) + "\n"; }

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Shortest(double value) {
  char text[32];
  // to_chars without a precision gives the shortest text that reads back the same, at most 24
  // characters for a double. It writes no terminating null, hence the end taken from result.ptr.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string ProcessorList(const std::vector<int>& processors) {
  std::string text;
  for (size_t i = 0; i < processors.size();) {
    // Extends j over neighbours that rise by one: 0,1,2,3,8 gives "0-3" and then "8". The list is
    // taken in the order it comes, so a repeated or falling number starts a new entry.
    size_t j = i;
    while (j + 1 < processors.size() && processors[j + 1] == processors[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(processors[i]);
    if (j > i) text += '-' + std::to_string(processors[j]);
    i = j + 1;
  }
  return text;
}

std::string OptionsText(const RunOptions& o) {
  std::string text;
  const auto add = [&](const std::string& option) {
    if (!text.empty()) text += ' ';
    text += option;
  };
  if (o.untilStable) {
    add("--until-stable " + Shortest(*o.untilStable));
    // Written even when maxRepeat has its default, whereas repeat is left out altogether once
    // untilStable is set.
    add("--max-repeat " + std::to_string(o.maxRepeat));
  } else if (o.repeat != 1) {
    add("--repeat " + std::to_string(o.repeat));
  }
  if (o.pin == PinMode::kAuto) add("--pin auto");
  if (o.pin == PinMode::kProcessor) add("--pin " + std::to_string(o.pinProcessor));
  if (o.allCopies)
    add("--copies all");
  else if (o.copies != 1)
    add("--copies " + std::to_string(o.copies));
  if (o.only == OnlyTest::kVelo16) add("--only 16");
  if (o.only == OnlyTest::kVelo32) add("--only 32");
  if (o.seconds) add("--seconds " + Shortest(*o.seconds));
  return text;
}

std::string LabelsText(const Labels& labels) {
  std::string text;
  for (const auto& [key, value] : labels) {
    if (!text.empty()) text += ' ';
    text += value.empty() ? key : key + "=" + value;
  }
  return text;
}

std::string PassLengthText(const RunOptions& options) {
  if (options.seconds) return Shortest(*options.seconds) + " s";
  return "three times the calibrated rate";
}

std::string ShortPassNote(const RunOptions& options) {
  // The empty test guards the dereference after it. A pass of exactly 1 s gets no note.
  if (!options.seconds || *options.seconds >= kShortPassSeconds) return "";
  return "a pass under 1 s spans fewer than 19 ticks of the test programs' clock (18.2 a "
         "second); the part of a tick is counted in polls of the clock, and the error of that "
         "count is part of the spread of the ratings";
}

std::string Wrapped(std::string_view prefix, std::string_view text, size_t width) {
  const std::string indent(prefix.size(), ' ');
  std::istringstream in{std::string(text)};
  std::string out, line(prefix), word;
  // The first word follows the prefix without an added blank and without a width test, so a long
  // word never leaves a line holding the prefix alone. With no words at all the prefix is returned
  // as it is.
  bool lineHasWord = false;
  while (in >> word) {
    if (lineHasWord && line.size() + 1 + word.size() > width) {
      out += line + '\n';
      line = indent + word;
    } else {
      line += (lineHasWord ? " " : "") + word;
    }
    lineHasWord = true;
  }
  return out + line;
}

std::string WithoutTrailingBlanks(std::string text) {
  // For an empty or all-blank text find_last_not_of gives npos, and npos + 1 wraps to 0, so
  // everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string CoveragePercent(double fraction) {
  const double shortfall = (1.0 - fraction) * 100.0;
  int decimals = 1;
  // The test keeps log10 away from 0. For 0.9995 the shortfall is 0.05, its log10 about -1.3, the
  // floor -2, so two decimals: "99.95%". For 0.969 the floor is 0 and the clamp raises it to one
  // decimal.
  if (shortfall > 0.0)
    decimals = std::clamp(static_cast<int>(-std::floor(std::log10(shortfall))), 1, 6);
  return Fixed(fraction * 100.0, decimals) + "%";
}

std::string LevelPercent(double fraction) {
  // Rounding to whole hundredths of a percent first removes binary noise that Shortest would spell
  // out: 0.07 * 100 is 7.000000000000001, but this gives "7%".
  return Shortest(std::round(fraction * 1e4) / 100.0) + "%";
}

}  // namespace kv::rate
