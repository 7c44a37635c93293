// The results screen, drawn before the passes and completed after them, and the analysis.
#pragma once

#include "frontend/screen/session.h"

namespace kv {

// Steps before the passes: the results window and its fixed rows.
void DrawResultsWindow(Session& s);
// Steps after the passes: caution, box, legend, bars, ratings and the animation until Esc.
void ShowResults(Session& s);
// The F2 trap.
void AnalysisTrap(Session& s);

}  // namespace kv
