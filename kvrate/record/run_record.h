// The record of one kvrate run: when and where it ran, what was asked, and for VELO*16 and
// VELO*32 every rating with each copy's test pass, the summary, whether --until-stable got
// there, and why a test is missing. The reports write it; the JSON reader reads it back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kvrate/measurement/host_facts.h"
#include "kvrate/record/exit_status.h"
#include "kvrate/statistics/statistics.h"

namespace kv::rate {

// The version of the record's layout in --json and --csv; a new field keeps it, a field that
// changes its meaning or goes away raises it.
constexpr int kSchema = 1;

// The most ratings kvrate makes of a test, and the most copies of a pass it runs at once: a
// record that holds more is not one of kvrate's.
constexpr int kMostRatingsPerTest = 1000;
constexpr int kMostCopiesPerRating = 1024;

enum class TestId { kVelo16, kVelo32 };
constexpr const char* TestName(TestId test) {
  return test == TestId::kVelo16 ? "VELO*16" : "VELO*32";
}

// One copy's test pass.
struct CopyPass {
  int copy = 1;                      // 1 to the number of copies
  std::string program;               // "kv1.exe"
  int64_t loops = 0;                 // the run count it was given
  double dhrystonesPerSecond = 0.0;  // the rate it left in its result file
  double seconds = 0.0;              // the length it timed: loops / rate
  float mips = 0.0f;                 // the rate / 1757, in single precision as kvlite's
  std::string warning;               // what it said of a pass too short to time; "" for nothing
  std::optional<int> processor;      // the processor it was bound to
  bool operator==(const CopyPass&) const = default;
};

// One repeat of the test pass: every copy's pass, and the rating, the sum of their MIPS.
struct Rating {
  std::vector<CopyPass> copies;
  float mips = 0.0f;
  bool operator==(const Rating&) const = default;
};

// A rating from its copies' passes; with one copy it is that copy's MIPS exactly.
Rating RatingOf(std::vector<CopyPass> copies);

enum class Absence {
  kNotAsked,     // --only named the other test
  kBelow80386,   // the processor class has no 32-bit test
  kCannotStart,  // the 32-bit program cannot start on this host
};

struct Missing {
  Absence why = Absence::kNotAsked;
  std::string detail;  // the system's reason, "exec format error"; may be ""
  bool operator==(const Missing&) const = default;
};

// "not asked for (--only 16)" and the like, with the detail after a colon.
std::string Explain(TestId test, const Missing& missing);

// Whether --until-stable reached its target.
struct Stability {
  double targetPercent = 0.0;
  bool reached = false;
  std::optional<double> halfWidthPercent;  // at the last rating; none without an interval
  bool operator==(const Stability&) const = default;
};

struct TestRecord {
  TestId test = TestId::kVelo16;
  std::string program;  // the test program, "kv1.exe", "kv2.exe" or "kv34.exe"
  std::vector<Rating> ratings;
  std::optional<Summary> summary;      // with one rating or more
  std::optional<Stability> stability;  // with --until-stable
  std::optional<Missing> missing;      // when it has no rating
  bool operator==(const TestRecord&) const = default;
};

// A record of test with nothing in it yet.
inline TestRecord Blank(TestId test) {
  TestRecord record;
  record.test = test;
  return record;
}

// The ratings' MIPS in the order they were made.
std::vector<double> RatingMips(const TestRecord& record);

// Sets the summary from the ratings, and the stability against untilStable when it is given.
void Conclude(TestRecord& record, std::optional<double> untilStable);

// The summary the reports show: none without ratings; std::logic_error for ratings that were
// never concluded or changed since, so that no report shows figures of other ratings.
const Summary* SummaryOf(const TestRecord& record);

enum class PinMode { kNone, kProcessor, kAuto };
enum class OnlyTest { kBoth, kVelo16, kVelo32 };

// What was asked of the measurement.
struct RunOptions {
  int repeat = 1;                     // ratings per test without --until-stable
  std::optional<double> untilStable;  // the target, +-percent
  int maxRepeat = 20;                 // the most ratings with --until-stable
  PinMode pin = PinMode::kNone;
  int pinProcessor = -1;  // with PinMode::kProcessor
  int copies = 1;
  bool allCopies = false;  // --copies all: one copy per usable processor
  OnlyTest only = OnlyTest::kBoth;
  std::optional<double> seconds;  // test-pass length; none: three times the calibrated rate
  bool operator==(const RunOptions&) const = default;
};

struct RunRecord {
  int schema = kSchema;
  std::string started;     // UTC, "2024-05-01T12:00:00Z"
  double wallSeconds = 0;  // from the start to the report
  int cpuClass = 0;        // the probes' CPU class, 0 "8088" to 4 "i486"
  std::string cpuName;
  RunOptions options;
  HostFacts host;
  BuildFacts build;
  TestRecord velo16 = Blank(TestId::kVelo16), velo32 = Blank(TestId::kVelo32);
  bool operator==(const RunRecord&) const = default;
};

// The status a run that got to its report ends with: kNo32Bit when the 32-bit program could
// not start (VELO*16 is still reported), else kRated.
ExitStatus StatusOf(const RunRecord& run);

// A time as the record writes it, ISO 8601 in UTC to the second.
std::string UtcTime(int64_t secondsSinceEpoch);

// The seconds since the epoch of a time in the form UtcTime writes; none for another form.
std::optional<int64_t> ParseUtcTime(const std::string& utc);

}  // namespace kv::rate
