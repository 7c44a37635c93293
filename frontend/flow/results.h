// The results screen, drawn before the passes and completed after them, and the analysis.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/flow/session.h"

namespace kv {

// Steps before the passes: the results window and its fixed rows.
void DrawResultsWindow(Session& s);
// Steps after the passes: caution, box, legend, bars, ratings and the animation until Esc.
void ShowResults(Session& s);
// The F2 trap.
void AnalysisTrap(Session& s);

// The VELO*32 rating of the reference system that the bars compare with.
constexpr float kReferenceRating = 8.5f;

struct BarLengths {
  float thisBar;       // blocks, 1..35
  float referenceBar;  // blocks, 1..35
};
BarLengths BarLengthsFor(float rating);
// Whether the rating that counts for the CPU class is implausible for it.
bool CautionFor(int16_t cpuClass, float mips16, float mips32);
// Milliseconds between two animation cycles.
int16_t PaceDelayFor(float rating);
// A rating in the 6 columns of "####.#". Ratings from 10000 on show as whole numbers
// (" 12345"), from 1000000 on in exponent form ("1.2E+6").
std::string RatingPicture(float value);

// The CPU-line box in rows 14 to 18 and the function-key legend in rows 19 and 20, whose
// last key name is exitWord ("Exit" or "Quit").
void DrawCpuLineBox(Session& s);
void DrawKeyLegend(Session& s, std::string_view exitWord);

}  // namespace kv
