// A scripted clock read for tests: a fixed list of readings, each taken a given number of times,
// so that the tick operations see exactly the edges and poll counts that a test sets out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// One timed interval as the clock shows it: readings a and b lie `span` apart, and `left`
// polls remain of the tick in which b was taken.
struct ClockInterval {
  int32_t span;
  uint32_t left;
};

// The readings of one timed run: the calibration tick of `polls` polls, then the overhead
// interval and the measurement, each started right after a tick edge; ticks lie `step` apart.
inline std::vector<ClockRun> TimedRunScript(int32_t step, uint32_t polls, ClockInterval overhead,
                                            ClockInterval measurement) {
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
  take(now, 1 + 1 + polls);  // the edge, the reading after it, and a tick of polls
  now += step;
  take(now, 1);  // the next edge ends the count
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

}  // namespace kv
