// The progress line of a rating on standard error, drawn while the passes run when standard
// error is a terminal and kvrate is not quiet.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "kvrate/measurement/measure.h"
#include "kvrate/reports/progress.h"

namespace kv::rate {

class ProgressDrawer : public MeasureObserver {
 public:
  // draws: whether the line is drawn at all; escapes: whether it may use control codes.
  ProgressDrawer(bool draws, bool escapes) : draws_(draws), escapes_(escapes) {}

  void PassBegins(const std::string& label, std::optional<double> expectedSeconds) override;
  void PassRunsAgain(const std::string& what) override;
  // Called while a pass runs: the line is drawn again at most every 100 ms.
  void WhileWaiting();
  // Takes the line off standard error, so that what follows starts a line of its own.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  void Draw();

  bool draws_, escapes_;
  PassProgress progress_;
  Clock::time_point start_, drawn_;
};

}  // namespace kv::rate
