// The analysis screen (the F2 trap): a white box over the information box with the sentence
// that compares this machine with the two reference processors, open until Esc.
#include "frontend/flow/analysis.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "frontend/flow/results.h"
#include "frontend/screen/window_kit.h"
#include "pc/cp437.h"

namespace kv {

namespace {

struct SentenceForm {
  std::string_view line1Start, line2Start, line3End;
};
constexpr SentenceForm kSystemForm = {"This system is ", "an 8Mhz 80286 system and ",
                                      "than a 25Mhz i486 system."};
constexpr SentenceForm kPcForm = {"This PC is ", "an 8Mhz 80286 PC and ", "than a 25Mhz i486 PC."};
constexpr size_t kLongestLine1 = 33;
constexpr size_t kLongestLine2 = 31;

constexpr std::string_view kTitle = " A N A L Y S I S ";
// Shown when there is no rating to compare: before the results screen has one, or a rating
// of 0 from a run that gave no usable result.
constexpr std::string_view kNoRatingLines[] = {
    "No rating has been measured yet;",
    "the analysis compares the rating",
    "of a finished test run.",
};
// Shown when the run has measured VELO*16 and not finished (a later pass failed or runs):
// the rating so far, and why it is not analysed.
constexpr std::string_view kSoFarStart = "VELO*16 so far: ";
constexpr std::string_view kSoFarEnd = " MIPS.";
constexpr std::string_view kSoFarLines[] = {
    "The analysis compares the rating",
    "of a finished test run.",
};

// The box over the information box, and what it covers with the legend below it.
constexpr ScreenRect kBox = {14, 23, 18, 58};
constexpr ScreenRect kCovered = {14, 23, 20, 58};

Sentence Build(const SentenceForm& form, const Comparison& c286, const Comparison& c486) {
  return {std::string(form.line1Start) + c286.percentText + c286.word + "than",
          std::string(form.line2Start) + c486.percentText, c486.word + std::string(form.line3End)};
}

bool HasRating(const Session& s) { return std::isfinite(s.rating) && s.rating > 0.0f; }

// A whole percent as a 32-bit integer; an absurd rating saturates instead of overflowing.
int32_t WholePercent(double percent) {
  const double floored = std::floor(percent);
  if (floored >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(floored);
}

}  // namespace

Comparison CompareWith(float reference, float rating) {
  const float ratio = reference / rating;
  const double ref = reference, r = rating;
  if (ratio == 1.0f) return {"0% ", "faster "};
  if (ratio < 1.0f)
    return {std::to_string(WholePercent((r - ref) / ref * 100.0)) + "% ", "faster "};
  return {std::to_string(WholePercent((ref - r) / r * 100.0)) + "% ", "slower "};
}

Sentence AnalysisSentence(float rating) {
  const Comparison c286 = CompareWith(k80286Reference, rating);
  const Comparison c486 = CompareWith(kI486Reference, rating);
  Sentence sentence = Build(kSystemForm, c286, c486);
  if (sentence.line1.size() > kLongestLine1 || sentence.line2.size() > kLongestLine2)
    sentence = Build(kPcForm, c286, c486);
  return sentence;
}

void AnalysisTrap(Session& s) {
  Console& con = s.console;
  con.Traps().DisableAll();

  // Over any other screen than the results animation (F2 after F1 on the title page, or
  // while the passes run) the rows it covers are put back as they were when it closes.
  const bool overResults = s.resultsOnScreen;
  const int16_t mono = s.monoDisplay ? 1 : 0;
  std::vector<uint8_t> covered;
  if (!overResults) {
    covered.resize(SavedBytes(kCovered));
    s.probes.SaveScreenRect(kCovered, covered.data(), mono);
  }

  s.win = WindowAt(kBox, 0, 7, FrameSingle);
  DrawWindow(s, false);
  con.PrintAt(14, 32, kTitle);
  if (HasRating(s)) {
    const Sentence sentence = AnalysisSentence(s.rating);
    con.PrintAt(15, 25, sentence.line1);
    con.PrintAt(16, 25, sentence.line2);
    con.PrintAt(17, 25, sentence.line3);
  } else if (s.velo16Measured && std::isfinite(s.mips16) && s.mips16 > 0.0f) {
    std::string rating = RatingPicture(s.mips16);
    rating.erase(0, rating.find_first_not_of(' '));
    con.PrintAt(15, 25, std::string(kSoFarStart) + rating + std::string(kSoFarEnd));
    for (int i = 0; i < 2; ++i) con.PrintAt(16 + i, 25, kSoFarLines[i]);
  } else {
    for (int i = 0; i < 3; ++i) con.PrintAt(15 + i, 25, kNoRatingLines[i]);
  }

  // Over the results screen the rest of rows 19 and 20 is that window's blank row and
  // bottom edge; over another screen the key rows run to the box's right edge, so that none
  // of that screen's text shows through.
  const int keyRowEnd = overResults ? 52 : kBox.right;
  std::string escRow = std::string(25, ' ') + "  Esc";
  escRow.resize(static_cast<size_t>(keyRowEnd - kBox.left + 1), ' ');
  con.Color(14, 0);
  con.PrintAt(19, kBox.left, escRow);
  con.Color(11, 0);
  con.PrintAt(20, 23, " Return ");
  con.Color(15, 0);
  con.PrintRepeat(20, 31, pc::glyph::kDoubleHorizontal, overResults ? 25 : kBox.right - 31 + 1);

  while (con.Inkey() != "\x1b") {
  }

  if (overResults) {
    DrawCpuLineBox(s);
    DrawKeyLegend(s, "Quit");
  } else {
    s.probes.RestoreScreenRect(kCovered, covered.data(), mono);
    con.Step();
  }
  con.Traps().EnableAll();
}

}  // namespace kv
