// A scripted clock read for tests: a fixed list of readings, each taken a given number of times,
// so that the tick operations see exactly the edges and poll counts that a test sets out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "testprog/tick_operations.h"

namespace kv {

struct ClockRun {
  int32_t reading;
  uint32_t times;
};

class ScriptedClock {
 public:
  static void Load(std::vector<ClockRun> runs) { State() = Script{std::move(runs), 0, 0, 0}; }

  // Past the end of the script every read gives a new value, so that no wait hangs.
  static int32_t Read() {
    Script& s = State();
    while (s.run < s.runs.size() && s.taken == s.runs[s.run].times) {
      ++s.run;
      s.taken = 0;
    }
    if (s.run == s.runs.size()) {
      ++s.overrun;
      return (s.runs.empty() ? 0 : s.runs.back().reading) + static_cast<int32_t>(s.overrun);
    }
    ++s.taken;
    return s.runs[s.run].reading;
  }

  // Readings the script still holds.
  static uint32_t Left() {
    const Script& s = State();
    uint32_t left = 0;
    for (std::size_t i = s.run; i < s.runs.size(); ++i) left += s.runs[i].times;
    return left - (s.run < s.runs.size() ? s.taken : 0);
  }

  // Readings taken past the end of the script.
  static uint32_t Overrun() { return State().overrun; }

 private:
  struct Script {
    std::vector<ClockRun> runs;
    std::size_t run;
    uint32_t taken;
    uint32_t overrun;
  };
  static Script& State() {
    static Script script;
    return script;
  }
};

// The scripted clock in the place of the 16-bit programs' milliseconds and of kv34.exe's
// hundredths: the most the reading may grow at one tick edge.
template <int32_t kStep>
struct ScriptedClockOf : ScriptedClock {
  static constexpr int32_t kLongestTickStep = kStep;
};
using ScriptedMs = ScriptedClockOf<60>;
using ScriptedHundredths = ScriptedClockOf<6>;

// One tick that the calibration counts, as the clock shows it: `polls` polls after the reading
// that starts it, and its end `steps` tick steps after its start (more than 1: the program did
// not run at an edge while it counted).
struct CalibrationTick {
  uint32_t polls;
  int32_t steps = 1;
};

// One timed interval as the clock shows it: readings a and b lie `span` apart, and `left`
// polls remain of the tick in which b was taken.
struct ClockInterval {
  int32_t span;
  uint32_t left;
};

// The readings of one timed run: the calibration's ticks in a row from a tick edge, then the
// overhead interval and the measurement, each started right after a tick edge; ticks lie
// `step` apart.
inline std::vector<ClockRun> TimedRunScript(int32_t step, const std::vector<CalibrationTick>& ticks,
                                            ClockInterval overhead, ClockInterval measurement) {
  std::vector<ClockRun> runs;
  auto take = [&runs](int32_t reading, uint32_t times) {
    if (!runs.empty() && runs.back().reading == reading) {
      runs.back().times += times;
    } else {
      runs.push_back({reading, times});
    }
  };
  int32_t now = 0;
  take(now, 1);  // waiting for an edge: the reading before it
  now += step;
  take(now, 1);  // the edge
  for (const CalibrationTick& tick : ticks) {
    take(now, 1 + tick.polls);  // the reading after the edge, and the tick's polls
    now += step * tick.steps;
    take(now, 1);  // the next edge ends the count
  }
  for (const ClockInterval& interval : {overhead, measurement}) {
    take(now, 1);  // waiting for an edge: the reading before it
    now += step;
    take(now, 1 + 1);  // the edge, then reading a
    now += interval.span;
    take(now, 1 + interval.left);  // reading b and the polls left in its tick
    now += step;
    take(now, 1);  // the next edge ends the count
  }
  return runs;
}

// The same with every calibration tick `polls` polls long.
inline std::vector<ClockRun> TimedRunScript(int32_t step, uint32_t polls, ClockInterval overhead,
                                            ClockInterval measurement) {
  return TimedRunScript(step, std::vector<CalibrationTick>(kCountedTicks, {polls}), overhead,
                        measurement);
}

}  // namespace kv
