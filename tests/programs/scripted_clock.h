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
  bool offProcessor = false;  // the program lost the processor as this run of readings began
};

class ScriptedClock {
 public:
  static void Load(std::vector<ClockRun> runs) { State() = Script{std::move(runs), 0, 0, 0, 0}; }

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
    if (s.taken++ == 0 && s.runs[s.run].offProcessor) ++s.offProcessor;
    return s.runs[s.run].reading;
  }

  // How often the program lost the processor in the readings taken so far.
  static uint64_t Disturbances() { return State().offProcessor; }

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
    uint64_t offProcessor;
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
// not run at an edge while it counted); `offProcessor`, the program lost the processor in it.
struct CalibrationTick {
  uint32_t polls;
  int32_t steps = 1;
  bool offProcessor = false;
};

// One timed interval as the clock shows it: readings a and b lie `span` apart, and `left`
// polls remain of the tick in which b was taken; `offProcessor`, the program lost the
// processor in the count after b.
struct ClockInterval {
  int32_t span;
  uint32_t left;
  bool offProcessor = false;
};

// The readings of one timed run, ticks `step` apart: the wait for the first edge; the timed
// intervals, the first from that edge and each further one from the edge that ended the count
// after the one before; then the ticks counted for P, each from the edge before it. In the
// 16-bit programs the intervals are the measurement alone and the first counted tick holds the
// overhead interval (its readings a and b are the tick's first reading and first poll); in
// kv34.exe they are the overhead interval and the measurement.
inline std::vector<ClockRun> TimedRunScript(int32_t step,
                                            const std::vector<ClockInterval>& intervals,
                                            const std::vector<CalibrationTick>& ticks) {
  std::vector<ClockRun> runs;
  auto take = [&runs](int32_t reading, uint32_t times, bool offProcessor = false) {
    if (!offProcessor && !runs.empty() && runs.back().reading == reading) {
      runs.back().times += times;
    } else if (times != 0) {
      runs.push_back({reading, times, offProcessor});
    }
  };
  int32_t now = 0;
  take(now, 1);  // waiting for an edge: the reading before it
  now += step;
  take(now, 1);  // the edge
  for (const ClockInterval& interval : intervals) {
    take(now, 1);  // reading a
    now += interval.span;
    take(now, 1);                                     // reading b
    take(now, interval.left, interval.offProcessor);  // the polls left in its tick
    now += step;
    take(now, 1);  // the next edge ends the count
  }
  for (const CalibrationTick& tick : ticks) {
    take(now, 1);                              // the reading after the edge
    take(now, tick.polls, tick.offProcessor);  // the tick's polls
    now += step * tick.steps;
    take(now, 1);  // the next edge ends the count
  }
  return runs;
}

// kv1.exe's and kv2.exe's run: the measurement, then one tick of `polls` polls whose overhead
// interval leaves polls - 1 of them after b.
inline std::vector<ClockRun> TimedRun16Script(int32_t step, ClockInterval measurement,
                                              uint32_t polls) {
  return TimedRunScript(step, {measurement}, {{polls}});
}

// kv34.exe's run: the overhead interval, the measurement, then one tick of `polls` polls.
inline std::vector<ClockRun> TimedRun32Script(int32_t step, ClockInterval overhead,
                                              ClockInterval measurement, uint32_t polls) {
  return TimedRunScript(step, {overhead, measurement}, {{polls}});
}

}  // namespace kv
