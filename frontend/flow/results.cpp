// Placeholder of the results screen until it lands.
#include "frontend/flow/results.h"

namespace kv {

void DrawResultsWindow(Session&) {}
void ShowResults(Session&) {}
void AnalysisTrap(Session&) {}

}  // namespace kv
