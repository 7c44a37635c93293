// The benchmarks' verdict lines, which bench/run-all gathers into its closing summary: one line
// a goal, "verdict: WHAT | FIGURE | GOAL | VERDICT | load A to B", where VERDICT is "met",
// "not met" or "not judged: WHY", and A and B are the one-minute load average when the
// measurement began and ended. A figure of speed, which a busy machine can only make worse, is
// met wherever it is met, but missed only on a machine that was quiet as measured (its load
// under kQuietLoad from start to end); missed on a busy one it is not judged.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace kv::bench {

inline constexpr double kQuietLoad = 2.0;

// The one-minute load average now; nothing where the system does not tell.
inline std::optional<double> LoadNow() {
  std::ifstream in("/proc/loadavg");
  double load = 0.0;
  if (in >> load) return load;
  return std::nullopt;
}

inline std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The load over a measurement, from its start to its end.
struct LoadSpan {
  std::optional<double> start = LoadNow();
  std::optional<double> end;

  void End() { end = LoadNow(); }
  std::string Text() const {
    auto one = [](const std::optional<double>& l) { return l ? Fixed(*l, 2) : "unknown"; };
    return "load " + one(start) + " to " + one(end ? end : start);
  }
  // Why a figure of speed cannot be judged under this load, or nothing when it can.
  std::optional<std::string> TooBusy() const {
    const double highest = std::max(start.value_or(0.0), end.value_or(start.value_or(0.0)));
    if (!start) return "not judged: the load is unknown";
    if (highest < kQuietLoad) return std::nullopt;
    return "not judged: load " + Fixed(highest, 2) +
           ", the goal holds on a quiet machine (load "
           "under " +
           Fixed(kQuietLoad, 0) + ")";
  }
};

inline void Verdict(const std::string& what, const std::string& figure, const std::string& goal,
                    const std::string& verdict, const LoadSpan& load) {
  std::printf("verdict: %s | %s | %s | %s | %s\n", what.c_str(), figure.c_str(), goal.c_str(),
              verdict.c_str(), load.Text().c_str());
  std::fflush(stdout);
}

// "met" or "not met" by `met`; for a figure of speed missed on a busy machine, "not judged".
inline std::string Judged(bool met) { return met ? "met" : "not met"; }
inline std::string JudgedWhenQuiet(bool met, const LoadSpan& load) {
  if (met) return "met";
  if (const auto busy = load.TooBusy()) return *busy;
  return "not met";
}

}  // namespace kv::bench
