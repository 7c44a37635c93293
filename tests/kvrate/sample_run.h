// A fixed run record for the report tests: six ratings of each test, pinned with --pin auto,
// on a described workstation; and the helpers that vary it.
#pragma once

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvrate/record/run_record.h"
#include "kvrate/statistics/disturbance.h"

namespace kvrate_test {

using namespace kv::rate;

// A test pass of mips MIPS over loops loops: its rate mips x 1757, its length loops / rate.
inline CopyPass Pass(const std::string& program, float mips, int64_t loops, int copy = 1,
                     std::optional<int> processor = std::nullopt) {
  CopyPass p;
  p.copy = copy;
  p.program = program;
  p.loops = loops;
  p.dhrystonesPerSecond = static_cast<double>(mips) * 1757.0;
  p.seconds = static_cast<double>(loops) / p.dhrystonesPerSecond;
  p.mips = mips;
  p.processor = processor;
  return p;
}

inline TestRecord Ratings(TestId test, const std::string& program, const std::vector<float>& mips,
                          std::optional<int> processor = std::nullopt) {
  TestRecord t = Blank(test);
  t.program = program;
  for (float m : mips) t.ratings.push_back(RatingOf({Pass(program, m, 88000000, 1, processor)}));
  return t;
}

inline RunRecord SampleRun() {
  RunRecord run;
  run.started = "2024-05-01T12:00:00Z";
  run.wallSeconds = 71.4;
  run.cpuClass = 4;
  run.cpuName = "i486";
  run.options.repeat = 6;
  run.options.pin = PinMode::kAuto;
  run.host.hostName = "bench7";
  run.host.processorModel = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
  run.host.onlineProcessors = 8;
  run.host.usableProcessors = {0, 1, 2, 3, 6};
  run.host.describedProcessor = 2;
  run.host.frequencyMhz = 3192.0;
  run.host.maxFrequencyMhz = 4600.0;
  run.host.governor = "performance";
  run.host.kernel = {"Linux", "6.1.0-18-amd64",
                     "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)", "x86_64", "bench7"};
  run.host.loadBefore = LoadAverage{0.52, 0.58, 0.59};
  run.host.hypervisor.dmiVendor = "Dell Inc.";
  run.host.hypervisor.dmiProduct = "OptiPlex 7060";
  run.build = {"1.00.12",
               "GNU 12.2.0",
               {{"kv1.exe", "-O2 -fwrapv -ffp-contract=off -march=x86-64 -mtune=generic"},
                {"kv2.exe", "-O2 -fwrapv -ffp-contract=off -march=x86-64-v2 -mtune=generic"},
                {"kv34.exe", "-O2 -fwrapv -ffp-contract=off -m32 -msse2 -mfpmath=sse -static"}},
               "amd64"};
  run.velo16 = Ratings(TestId::kVelo16, "kv1.exe",
                       {16822.4f, 16901.2f, 16750.0f, 16880.5f, 18900.0f, 16811.7f}, 2);
  run.velo32 = Ratings(TestId::kVelo32, "kv34.exe",
                       {15010.0f, 15102.5f, 14987.2f, 15050.0f, 15033.3f, 14999.9f}, 2);
  Conclude(run.velo16, run.options.untilStable);
  Conclude(run.velo32, run.options.untilStable);
  return run;
}

// The sample with what the system saw of every pass: each copy 3 s of wall time, almost all
// of it in user time, on processor 2; the machine quiet but for steal of 0.5%. Rating 3 of
// VELO*16 ran at half a processor, and rating 4 of VELO*32 started with a load of 9.5 beside
// kvrate's own 1.0, above the 4 processors of the 5 usable that one copy leaves.
inline RunRecord SampleRunWithUsage() {
  RunRecord run = SampleRun();
  for (TestRecord* t : {&run.velo16, &run.velo32}) {
    for (size_t i = 0; i < t->ratings.size(); ++i) {
      Rating& r = t->ratings[i];
      pc::ChildUsage u;
      u.wallSeconds = 3.0;
      u.userSeconds = t->test == TestId::kVelo16 && i == 2 ? 1.5 : 2.98;
      u.systemSeconds = 0.004;
      u.voluntarySwitches = 2;
      u.involuntarySwitches = static_cast<int64_t>(10 + i);
      u.migrations = 0;
      u.processorAtStart = 2;
      u.processorAtEnd = 2;
      r.copies[0].usage = u;
      PassConditions c;
      c.loadAtStart = t->test == TestId::kVelo32 && i == 3 ? 10.5 : 1.25;
      c.ownLoadAtStart = 1.0;
      c.seconds = 3.01;
      c.stealPercent = 0.5;
      c.stealProcessors = {2};
      c.othersBusy = 0.25;
      r.conditions = c;
    }
  }
  JudgeDisturbances(run);
  return run;
}

// The lines of a text.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The text of a file under tests/kvrate/fixtures.
inline std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(KV_RATE_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kvrate_test
