// The record of one kvrate run: when and where it ran, what was asked, and for VELO*16 and
// VELO*32 every rating with each copy's test pass, the summary, whether --until-stable got
// there, and why a test is missing. The reports write it; the JSON reader reads it back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kvrate/measurement/host_facts.h"
#include "kvrate/record/exit_status.h"
#include "kvrate/statistics/statistics.h"
#include "pc/program_end.h"

namespace kv::rate {

// The version of the record's layout in --json and --csv; a new field keeps it, a field that
// changes its meaning or goes away raises it. Schema 1 files are still read (see the reader).
constexpr int kSchema = 2;

// --until-stable's passes without --seconds, and its most ratings without --max-repeat: more
// and shorter passes than kvlite's three seconds narrow the interval sooner in the same time
// (make bench measures it), 40 of them taking about the time of 20 passes of 3 s.
constexpr double kUntilStableSeconds = 1.0;
constexpr int kDefaultMaxRepeat = 40;

// The most ratings kvrate makes of a test, and the most copies of a pass it runs at once: a
// record that holds more is not one of kvrate's.
constexpr int kMostRatingsPerTest = 1000;
constexpr int kMostCopiesPerRating = 1024;
// The most copies' passes of a test in a run, its ratings times its copies (--repeat 1000 with
// 64 copies, or 64 ratings of 1024 copies): what holds the largest record kvrate writes within
// the largest it reads back.
constexpr int kMostCopyPassesPerTest = 65536;
// The longest warning of a copy's pass a record keeps, in bytes; a test program's own is a
// line of about a hundred.
constexpr size_t kLongestWarning = 160;
// The largest run record kvrate reads back, as a file of --json or from the history: above
// the largest that the most copies' passes, each with the longest warning and every number at
// its widest, make (a test holds it to that), below what SQLite keeps in one value.
constexpr size_t kLargestRecordBytes = size_t{320} << 20;

enum class TestId { kVelo16, kVelo32 };
constexpr const char* TestName(TestId test) {
  return test == TestId::kVelo16 ? "VELO*16" : "VELO*32";
}

// One copy's test pass.
struct CopyPass {
  int copy = 1;                         // 1 to the number of copies
  std::string program;                  // "kv1.exe"
  int64_t loops = 0;                    // the run count it was given
  double dhrystonesPerSecond = 0.0;     // the rate it left in its result file
  double seconds = 0.0;                 // the length it timed: loops / rate
  float mips = 0.0f;                    // the rate / 1757, in single precision as kvlite's
  std::string warning;                  // what it said of a pass too short to time; "" for nothing
  std::optional<int> processor;         // the processor it was bound to
  std::optional<pc::ChildUsage> usage;  // its program's processor time; none where not known
  bool operator==(const CopyPass&) const = default;
};

// The program's share of a processor over its pass: (user + system time) / wall time; none
// without its usage or a wall time.
std::optional<double> ProcessorShare(const CopyPass& pass);

// The machine over one test pass of every copy, read from /proc/loadavg and /proc/stat.
struct PassConditions {
  std::optional<double> loadAtStart;     // the one-minute load average when the pass started
  std::optional<double> ownLoadAtStart;  // kvrate's own passes' part of it, estimated
  double seconds = 0.0;                  // between the two readings of /proc/stat
  // The steal time of the processors the copies were bound to (all processors when they
  // were not), in percent of those processors' time; none where the system does not tell.
  std::optional<double> stealPercent;
  std::vector<int> stealProcessors;  // the processors it is of; empty for all of them
  // The busy time of every processor less the copies' own processor time, in processors
  // (busy seconds / seconds): what else ran on the machine meanwhile.
  std::optional<double> othersBusy;
  // The other runs of kvrate and kvlite live at the pass's start, whoever's; none where the
  // folder every user's runs share could not be read.
  std::optional<int> otherRuns;
  bool operator==(const PassConditions&) const = default;
};

// Why a pass is taken as disturbed.
struct Disturbance {
  enum class Kind {
    kShare,  // a copy's program had less than 95% of a processor
    kSteal,  // steal exceeded 2% of the processors' time
    kLoad,   // the load average at its start was above the usable processors less its copies
  };
  Kind kind = Kind::kShare;
  int copy = 0;        // kShare: the copy, from 1
  double value = 0.0;  // the share (a fraction), the steal (percent) or the others' load
  double limit = 0.0;  // what it must not pass
  bool operator==(const Disturbance&) const = default;
};

// One repeat of the test pass: every copy's pass, and the rating, the sum of their MIPS; the
// machine over the pass and, judged from it, why the pass was disturbed (never dropped).
struct Rating {
  std::vector<CopyPass> copies;
  float mips = 0.0f;
  std::optional<PassConditions> conditions;
  std::vector<Disturbance> disturbances;  // empty: undisturbed, or nothing known to judge by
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

// Whether --until-stable reached its target, by the sequential rule: at each planned look
// the interval of the median at the level that keeps the whole procedure's coverage at 95%.
struct Stability {
  double targetPercent = 0.0;
  bool reached = false;
  std::optional<double> halfWidthPercent;  // at the last rating; none without an interval
  // The interval the stop was judged by, at the last look made; none before the first look.
  std::optional<MedianInterval> interval;
  int looks = 0;           // the looks planned up to --max-repeat
  double coverage = 0.95;  // what the procedure guarantees, stopping early included
  bool sequential = true;  // false for a schema-1 record, judged by the fixed 95% interval
  bool operator==(const Stability&) const = default;
};

// The medians of this host's earlier runs of a test, from the history, beside a run of
// --until-stable: its interval covers the median of its own passes, under its own conditions,
// and says nothing of how far a later run's median lies; these runs show that.
struct EarlierRuns {
  int runs = 0;                  // the earlier runs of the host with passes of the same length
  double center = 0.0;           // the geometric mean of their medians, MIPS
  std::optional<double> spread;  // the SD of their log medians, a fraction; 2 runs or more
  bool operator==(const EarlierRuns&) const = default;
};

struct TestRecord {
  TestId test = TestId::kVelo16;
  std::string program;  // the test program, "kv1.exe", "kv2.exe" or "kv34.exe"
  std::vector<Rating> ratings;
  std::optional<Summary> summary;          // with one rating or more
  std::optional<Stability> stability;      // with --until-stable
  std::optional<Missing> missing;          // when it has no rating
  std::optional<EarlierRuns> earlierRuns;  // with --until-stable, where the history has some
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

// The ratings judged disturbed.
int DisturbedCount(const TestRecord& record);

// How --until-stable judged stability: sequentially (what this kvrate does) or, for a record of
// schema 1, by the fixed 95% interval.
enum class StabilityRule { kSequential, kFixed };

// Sets the summary from the ratings, and the stability against untilStable when it is given,
// with its looks planned up to maxRepeat.
void Conclude(TestRecord& record, std::optional<double> untilStable,
              int maxRepeat = kDefaultMaxRepeat, StabilityRule rule = StabilityRule::kSequential);

// The summary the reports show: none without ratings; std::logic_error for ratings that were
// never concluded or changed since, so that no report shows figures of other ratings.
const Summary* SummaryOf(const TestRecord& record);

enum class PinMode { kNone, kProcessor, kAuto };
enum class OnlyTest { kBoth, kVelo16, kVelo32 };

// What was asked of the measurement.
struct RunOptions {
  int repeat = 1;                     // ratings per test without --until-stable
  std::optional<double> untilStable;  // the target, +-percent
  int maxRepeat = kDefaultMaxRepeat;  // the most ratings with --until-stable
  PinMode pin = PinMode::kNone;
  int pinProcessor = -1;  // with PinMode::kProcessor
  int copies = 1;
  bool allCopies = false;  // --copies all: one copy per usable processor
  OnlyTest only = OnlyTest::kBoth;
  // The test-pass length; none: three times the calibrated rate (--until-stable without
  // --seconds has kUntilStableSeconds).
  std::optional<double> seconds;
  bool strict = false;  // --strict: a doubtful figure ends with its own status
  bool operator==(const RunOptions&) const = default;
};

// The labels of a run, --label KEY=VALUE (a bare TEXT has the value ""), by key.
using Labels = std::map<std::string, std::string>;

// What a run knew of the other runs of kvrate and kvlite beside it, from the folder every
// user's runs share.
struct OtherRunsSeen {
  std::map<std::string, int> atStart;  // the other live runs when it began, by program
  std::vector<int> sharedProcessors;   // processors it was bound to that another run held too
  bool operator==(const OtherRunsSeen&) const = default;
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
  Labels labels;
  std::optional<OtherRunsSeen> beside;  // none where the shared folder could not be used
  TestRecord velo16 = Blank(TestId::kVelo16), velo32 = Blank(TestId::kVelo32);
  bool operator==(const RunRecord&) const = default;
};

// The status a run that got to its report ends with: kNo32Bit when the 32-bit program could
// not start (VELO*16 is still reported), else kRated.
ExitStatus StatusOf(const RunRecord& run);

// What --strict refuses in a run: disturbed passes, a target of --until-stable not reached;
// one short clause each ("2 of 12 passes disturbed"), none when there is nothing to doubt.
std::vector<std::string> Doubts(const RunRecord& run);

// A time as the record writes it, ISO 8601 in UTC to the second.
std::string UtcTime(int64_t secondsSinceEpoch);

// The seconds since the epoch of a time in the form UtcTime writes; none for another form.
std::optional<int64_t> ParseUtcTime(const std::string& utc);

}  // namespace kv::rate
