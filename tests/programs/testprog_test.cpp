// Unit tests of the test-program source: the run-count conversion, the DOS clock stand-in, one
// iteration of the workload in both width sets, the work check, and the timed run on a scripted
// clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testprog/dhrystone.h"
#include "testprog/dos_clock.h"
#include "testprog/proc0_16.h"
#include "testprog/run_count.h"
#include "testprog/test_program.h"
#include "testprog/work_check.h"
#include "testprog32/kv34.h"
#include "tests/programs/program_probe.h"
#include "tests/programs/scripted_clock.h"

namespace kv {
namespace {

// --- The run count --------------------------------------------------------------------------

struct RunCountCase {
  const char* text;
  int32_t kv16;  // kv1.exe and kv2.exe skip blanks and tabs
  int32_t kv34;  // kv34.exe skips codes 32 and 9 to 13
};

TEST(RunCount, ConvertsByThePrograms) {
  const RunCountCase cases[] = {
      {"2000", 2000, 2000},
      {" \t 2000x", 2000, 2000},
      {"+42", 42, 42},
      {"-42", -42, -42},
      {"12.9", 12, 12},
      {"1e5", 1, 1},
      {"", 0, 0},
      {"abc", 0, 0},
      {"-", 0, 0},
      {"+-5", 0, 0},
      {"+ 5", 0, 0},
      {"\v2000", 0, 2000},
      {"\f2000", 0, 2000},
      {"\n\r 2000", 0, 2000},
      {"4294967296", 0, 0},
      {"4294967297", 1, 1},
      {"2147483648", INT32_MIN, INT32_MIN},
      {"99999999999", 1215752191, 1215752191},
      {"-4294967295", 1, 1},
  };
  for (const RunCountCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(ConvertRunCount(c.text, IsBlankOrTab), c.kv16);
    EXPECT_EQ(ConvertRunCount(c.text, IsWhiteSpace), c.kv34);
  }
}

// --- The DOS clock stand-in -----------------------------------------------------------------

// The first nanosecond of timer tick k.
uint64_t TickStart(uint64_t k) {
  // k * 65536 * 10^9 / 1193182 rounded up, in whole timer periods and a remainder.
  const uint64_t clocks = k * 65536;
  return clocks / 1193182 * 1000000000 + (clocks % 1193182 * 1000000000 + 1193182 - 1) / 1193182;
}

TEST(DosClock, TicksChangeOnlyAtTheTimerEdges) {
  for (uint64_t k : {1ull, 2ull, 18ull, 1573040ull, 123456789ull, 40000000000ull}) {
    SCOPED_TRACE(k);
    const uint64_t edge = TickStart(k);
    EXPECT_EQ(dos::TicksAt((edge - 1) / 1000000000, (edge - 1) % 1000000000), k - 1);
    EXPECT_EQ(dos::TicksAt(edge / 1000000000, edge % 1000000000), k);
  }
}

TEST(DosClock, TheTimeOfDayStepsFiveOrSixHundredthsAtEachTick) {
  dos::DateTime previous = dos::DateTimeAt(0);
  EXPECT_EQ(dos::HundredthsOf(previous), 0);
  for (uint64_t tick = 1; tick < dos::kTicksPerDay; ++tick) {
    const dos::DateTime t = dos::DateTimeAt(tick);
    const int32_t step = dos::HundredthsOf(t) - dos::HundredthsOf(previous);
    if (step != 5 && step != 6) FAIL() << "step of " << step << " at tick " << tick;
    previous = t;
  }
  EXPECT_EQ(dos::HundredthsOf(previous), 8639994);  // 23:59:59.94, the last tick of the day
  const dos::DateTime midnight = dos::DateTimeAt(dos::kTicksPerDay);
  EXPECT_EQ(midnight.day, 1);
  EXPECT_EQ(midnight.hour + midnight.minute + midnight.second + midnight.hundredths, 0);
}

TEST(DosClock, ClockReadsSpanMidnight) {
  const dos::DateTime start{0, 23, 59, 59, 94};
  const dos::DateTime after{1, 0, 0, 0, 5};
  EXPECT_EQ(dos::MillisecondsBetween(start, start), 0);
  EXPECT_EQ(dos::MillisecondsBetween(start, after), 110);
  EXPECT_EQ(dos::MillisecondsBetween({0, 10, 0, 0, 94}, {0, 10, 0, 1, 0}), 60);
  EXPECT_EQ(dos::MillisecondsBetween({0, 10, 0, 0, 0}, {0, 10, 1, 2, 5}), 62050);
  // CLOCK counts on past midnight instead of wrapping to 0.
  EXPECT_EQ(dos::HundredthsOf({0, 12, 34, 56, 78}), 4529678);
  EXPECT_EQ(dos::HundredthsOf(after), 8640005);
}

TEST(DosClock, TheLiveClockReadStepsAtTicksOnly) {
  int32_t reading = dos::ReadClockMs();
  for (int steps = 0; steps < 3;) {
    const int32_t next = dos::ReadClockMs();
    if (next == reading) continue;
    EXPECT_GE(next - reading, 50);
    EXPECT_EQ((next - reading) % 10, 0);
    reading = next;
    ++steps;
  }
}

// --- The workload ---------------------------------------------------------------------------

// The workload's globals as a program starts: all zero.
template <class W>
void ZeroWorkload() {
  using D = Dhrystone<W>;
  D::PTRGLB = D::PTRGLBNEXT = nullptr;
  D::INTGLOB = 0;
  D::BOOLGLOB = 0;
  D::CHAR1GLOB = D::CHAR2GLOB = 0;
  for (auto& v : D::ARRAY1GLOB) v = 0;
  for (auto& row : D::ARRAY2GLOB) {
    for (auto& v : row) v = 0;
  }
}

template <class W>
class Workload : public testing::Test {
 protected:
  using D = Dhrystone<W>;

  void SetUp() override {
    ZeroWorkload<W>();
    D::Setup(string1);
  }

  void Iterate(int times) {
    for (int i = 0; i < times; ++i) D::Iteration(first, second, third, enumLoc, string1, string2);
  }

  LoopLocals<W> Locals() const { return {first, second, third, enumLoc, string1, string2}; }

 public:
  // The locals of the loop, which a case of the work check may spoil.
  typename D::Int first = 0, second = 0, third = 0;
  typename D::Enum enumLoc = 0;
  typename D::String string1{}, string2{};
};

using WidthSets = testing::Types<Widths16, Widths32>;
TYPED_TEST_SUITE(Workload, WidthSets);

TYPED_TEST(Workload, OneIterationLeavesTheStateOfItsOnePath) {
  using D = typename TestFixture::D;
  this->Iterate(1);
  EXPECT_EQ(D::BOOLGLOB, 1);  // FUNC2 gave 0
  // PROC8 saw first 3 and third 7 after the while loop, and worked at index 8.
  EXPECT_EQ(D::ARRAY1GLOB[8], 7);
  EXPECT_EQ(D::ARRAY1GLOB[9], 7);
  EXPECT_EQ(D::ARRAY1GLOB[38], 8);
  EXPECT_EQ(D::ARRAY2GLOB[8][8], 8);
  EXPECT_EQ(D::ARRAY2GLOB[8][9], 8);
  EXPECT_EQ(D::ARRAY2GLOB[8][7], 11);
  EXPECT_EQ(D::ARRAY2GLOB[28][8], 7);
  EXPECT_EQ(D::INTGLOB, 5);
  // PROC1 took the branch for discriminant 0.
  EXPECT_EQ(D::PTRGLBNEXT->intField, 18);
  EXPECT_EQ(D::PTRGLBNEXT->link, D::PTRGLBNEXT);
  EXPECT_EQ(D::PTRGLBNEXT->enumField, 1);
  EXPECT_EQ(D::PTRGLB->intField, 17);
  // PROC6 was never called from the character loop: it would have set the enumeration to 0.
  EXPECT_EQ(this->enumLoc, 1);
  EXPECT_EQ(this->third, 9);  // second × first, before PROC2
  EXPECT_EQ(this->first, 7);  // after PROC2
  EXPECT_EQ(D::CHAR1GLOB, 'A');
  EXPECT_EQ(D::CHAR2GLOB, 'B');
}

TYPED_TEST(Workload, EveryIterationTakesTheSamePath) {
  using D = typename TestFixture::D;
  this->Iterate(1000);
  EXPECT_EQ(D::BOOLGLOB, 1);
  EXPECT_EQ(D::ARRAY1GLOB[8], 7);
  EXPECT_EQ(D::PTRGLBNEXT->intField, 18);
  EXPECT_EQ(this->enumLoc, 1);
  EXPECT_EQ(this->first, 7);
  EXPECT_EQ(D::ARRAY2GLOB[8][7], 1010);  // the one value that grows, by 1 an iteration
}

TYPED_TEST(Workload, IntegersHaveTheWidthOfTheBuild) {
  using D = typename TestFixture::D;
  this->Iterate(32758);  // ARRAY2GLOB[8][7] reaches 10 + 32758 = 32768
  const int32_t expected = sizeof(typename D::Int) == 2 ? -32768 : 32768;
  EXPECT_EQ(D::ARRAY2GLOB[8][7], expected);
}

TYPED_TEST(Workload, Func2ComparesAsUnsignedBytes) {
  using D = typename TestFixture::D;
  typename D::String high = D::kFirstString;
  high.text[20] = static_cast<typename D::Char>(0xC8);
  EXPECT_EQ(D::FUNC2(high.text, D::kFirstString.text), 1);
  EXPECT_EQ(D::FUNC2(D::kFirstString.text, high.text), 0);
  EXPECT_EQ(D::FUNC2(D::kSecondString.text, D::kFirstString.text), 1);
  EXPECT_EQ(D::FUNC2(D::kFirstString.text, D::kFirstString.text), 0);
}

// --- The work check -------------------------------------------------------------------------

// After any count the check finds the state of a correct run; the one value that counts the
// iterations wraps in the 16-bit builds.
TYPED_TEST(Workload, TheWorkCheckAcceptsACorrectRunOfEveryCount) {
  using D = typename TestFixture::D;
  const bool narrow = sizeof(typename D::Int) == 2;
  const struct {
    uint32_t runs;
    int32_t counted;  // ARRAY2GLOB[8][7]
  } cases[] = {
      {0, 10},
      {1, 11},
      {65535, narrow ? 9 : 65545},
      {65536, narrow ? 10 : 65546},
      {70000, narrow ? 4474 : 70010},
  };
  uint32_t done = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runs);
    this->Iterate(static_cast<int>(c.runs - done));
    done = c.runs;
    EXPECT_EQ(D::ARRAY2GLOB[8][7], c.counted);
    const auto difference = WorkCheck<TypeParam>::FirstDifference(c.runs, this->Locals());
    EXPECT_FALSE(difference.has_value()) << difference->value << " is " << difference->found;
  }
}

// A state that one wrong step left: the check names the first value that differs.
TYPED_TEST(Workload, TheWorkCheckNamesTheFirstValueThatDiffers) {
  using D = typename TestFixture::D;
  using Int = typename D::Int;
  struct Case {
    const char* value;
    std::function<void(TestFixture&)> spoil;
    const char* found;
    const char* expected;
  };
  const Case cases[] = {
      {"BOOLGLOB", [](TestFixture&) { D::BOOLGLOB = 0; }, "0", "1"},
      {"ARRAY1GLOB[38]", [](TestFixture&) { D::ARRAY1GLOB[38] = 9; }, "9", "8"},
      {"ARRAY2GLOB[8][7]", [](TestFixture&) { D::ARRAY2GLOB[8][7] = 13; }, "13", "12"},
      {"ARRAY2GLOB[50][0]", [](TestFixture&) { D::ARRAY2GLOB[50][0] = -1; }, "-1", "0"},
      {"the link of the record at PTRGLBNEXT",
       [](TestFixture&) { D::PTRGLBNEXT->link = D::PTRGLB; }, "PTRGLB", "PTRGLBNEXT"},
      {"the integer field of the record at PTRGLBNEXT",
       [](TestFixture&) { D::PTRGLBNEXT->intField = 6; }, "6", "18"},
      {"the string field of the record at PTRGLB",
       [](TestFixture&) { D::PTRGLB->stringField.text[29] = 0; },
       "\"DHRYSTONE PROGRAM, SOME STRIN\"", "\"DHRYSTONE PROGRAM, SOME STRING\""},
      {"the third local integer", [](TestFixture& t) { t.third = static_cast<Int>(t.third + 1); },
       "10", "9"},
      {"the second local string", [](TestFixture& t) { t.string2.text[0] = 7; },
       "\"?HRYSTONE PROGRAM, 2'ND STRING\"", "\"DHRYSTONE PROGRAM, 2'ND STRING\""},
      {"INTGLOB",
       [](TestFixture& t) {
         t.enumLoc = 0;
         D::INTGLOB = 6;
       },
       "6", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ZeroWorkload<TypeParam>();
    D::Setup(this->string1);
    this->Iterate(2);
    c.spoil(*this);
    const auto difference = WorkCheck<TypeParam>::FirstDifference(2, this->Locals());
    ASSERT_TRUE(difference.has_value());
    EXPECT_EQ(difference->value, c.value);
    EXPECT_EQ(difference->found, c.found);
    EXPECT_EQ(difference->expected, c.expected);
  }
}

// --- The interval arithmetic ----------------------------------------------------------------

TEST(Timing16, WholeTicksAreRoundedThenTruncatedTowardZero) {
  const struct {
    int32_t span;  // milliseconds
    int32_t wholeTicks;
  } cases[] = {{5490, 100}, {5440, 99}, {27, 0}, {28, 1}, {-5490, -99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    // With s = P no part of the last tick counts, so T is W ticks.
    EXPECT_NEAR(IntervalTime16(1000, 1000 + c.span, 100, 100) * 18.2L, c.wholeTicks, 1e-12);
  }
}

TEST(Timing16, IntervalsAddThePolledShareOfTheLastTick) {
  EXPECT_FLOAT_EQ(static_cast<float>(IntervalTime16(0, 0, 98, 100)), 0.0010989011f);
  EXPECT_FLOAT_EQ(static_cast<float>(IntervalTime16(0, 5490, 25, 100)), 5.5357143f);
  // A first reading after b that already differs: the whole last tick has passed.
  EXPECT_NEAR(IntervalTime16(0, 0, 0, 100), 1 / 18.2L, 1e-15);
  // More polls left than P (P counted while the program had less of the processor): no part
  // of the tick, never a negative one.
  EXPECT_NEAR(IntervalTime16(0, 5490, 250, 100), 100 / 18.2L, 1e-12);
}

TEST(Timing32, IntervalsAddThePolledShareOfTheLastTick) {
  EXPECT_EQ(WholeTicks32(0, 549), 100);  // 5.4899998 × 18.2 + 0.5 is 100.418
  EXPECT_EQ(WholeTicks32(0, 0), 0);
  EXPECT_FLOAT_EQ(static_cast<float>(TickTime32(0) + PartTick32(98, 100.0f)), 0.0010989001f);
  EXPECT_FLOAT_EQ(static_cast<float>(PartTick32(25, 100.0f)), 0.041208792f);
  EXPECT_EQ(PartTick32(250, 100.0f), 0.0);
}

// --- The timed run on a scripted clock ------------------------------------------------------

struct Scripted16 {
  static constexpr char kName[] = "KV1.EXE";
  static constexpr char kRefusalLine[] = " KV1.EXE can not run in stand-alone mode,";
  static bool IsLeadingSpace(char c) { return IsBlankOrTab(c); }
  static Measurement PROC0() { return kv::PROC0<Widths16, ScriptedMs>(); }
  static void ReportFailedWrite(double) {}
};
using Scripted32 = Kv34<ScriptedHundredths>;

// Runs MAIN of `Program` with `count` in a scratch directory and gives its status.
class TimedRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(home_, sizeof home_), home_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(home_), 0); }

  // MAIN of a fresh process, whose workload globals are zero.
  template <class Program>
  int Main(const char* count) {
    ZeroWorkload<Widths16>();
    ZeroWorkload<Widths32>();
    char name[] = "kv.exe";
    std::string argument = count;
    char* argv[] = {name, argument.data(), nullptr};
    return MAIN<Program>(2, argv);
  }

  std::optional<std::string> Record() const { return probe::ReadFile(kResultFile); }

  // The names in the folder: the result file at most, never a temporary file.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  probe::ScratchDir dir_;
  char home_[4096];
};

TEST_F(TimedRun, SixteenBitBuildsRateTheLoopsOverTheNetTime) {
  // The measurement of 5490 ms with 26 polls left: W = 100, T = 100.74 ticks; then a tick of
  // P = 100 whose overhead interval leaves 99 polls after b: O = 0.01 ticks.
  ScriptedClock::Load(TimedRun16Script(55, {5490, 26}, 100));
  EXPECT_EQ(Main<Scripted16>("20000"), 0);
  EXPECT_EQ(Record(), "3613.620605");
  EXPECT_EQ(ScriptedClock::Left(), 0u);
  EXPECT_EQ(ScriptedClock::Overrun(), 0u);
}

TEST_F(TimedRun, ThirtyTwoBitBuildRatesLikeTheSixteenBitBuilds) {
  // P = 100; the overhead interval of 0 hundredths with 98 polls left; the measurement of 549
  // hundredths with 25 polls left: W = 100, O = 0.0010989001, Z = 5.5346155.
  ScriptedClock::Load(TimedRun32Script(5, {0, 98}, {549, 25}, 100));
  EXPECT_EQ(Main<Scripted32>("20000"), 0);
  EXPECT_EQ(Record(), "3613.620605");
  EXPECT_EQ(ScriptedClock::Left(), 0u);
  EXPECT_EQ(ScriptedClock::Overrun(), 0u);
}

// P comes from the first tick after the measurement that the program polled all through: a
// tick in which it lost the processor is counted again two ticks on (the loss may have come
// just before the next tick's edge), one whose edge it missed (its reading stepped by two
// ticks, so the tick after began late too) two ticks on as well; after three disturbed ticks
// the one of most polls stands. Each case's ticks give P = 100 only where the
// right tick is taken, and every reading of the script is taken.
TEST_F(TimedRun, CountsThePollsOfTheFirstTickPolledAllThrough) {
  const struct {
    const char* name;
    std::vector<CalibrationTick> ticks;
    bool tailOffProcessor = false;  // the program lost the processor in the count after b
  } cases[] = {
      {"an undisturbed tick", {{100}}},
      {"a disturbed tick counted again", {{30, 1, true}, {90}, {100}}},
      {"disturbed ticks in a row", {{40, 1, true}, {100, 1, true}, {95}}},
      {"a disturbance before the tick's edge", {{90}, {100}}, true},
      {"a missed edge counted again", {{37, 2}, {60}, {100}}},
      {"an edge missed by three ticks", {{20, 3}, {70}, {100}}},
      {"three disturbed ticks: the most polls", {{90, 1, true}, {100, 1, true}, {95, 1, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClock::Load(TimedRunScript(55, {{5490, 26, c.tailOffProcessor}}, c.ticks));
    EXPECT_EQ(Main<Scripted16>("20000"), 0);
    EXPECT_EQ(Record(), "3613.620605");
    EXPECT_EQ(ScriptedClock::Left(), 0u);
    EXPECT_EQ(ScriptedClock::Overrun(), 0u);

    ScriptedClock::Load(TimedRunScript(5, {{0, 98}, {549, 25, c.tailOffProcessor}}, c.ticks));
    EXPECT_EQ(Main<Scripted32>("20000"), 0);
    EXPECT_EQ(Record(), "3613.620605");
    EXPECT_EQ(ScriptedClock::Left(), 0u);
    EXPECT_EQ(ScriptedClock::Overrun(), 0u);
  }
}

// kv34.exe times its overhead interval again from the next edge when it lost the processor
// while it counted the polls after b (which would make the empty loop seem to take half a
// tick here), and once more after that (the loss may have come just before that edge), at
// most three times in all; the last stands.
TEST_F(TimedRun, ThirtyTwoBitBuildTimesADisturbedOverheadIntervalAgain) {
  ScriptedClock::Load(TimedRunScript(5, {{0, 50, true}, {0, 30}, {0, 98}, {549, 25}}, {{100}}));
  EXPECT_EQ(Main<Scripted32>("20000"), 0);
  EXPECT_EQ(Record(), "3613.620605");
  EXPECT_EQ(ScriptedClock::Left(), 0u);

  ScriptedClock::Load(
      TimedRunScript(5, {{0, 10, true}, {0, 20, true}, {0, 98, true}, {549, 25}}, {{100}}));
  EXPECT_EQ(Main<Scripted32>("20000"), 0);
  EXPECT_EQ(Record(), "3613.620605");
  EXPECT_EQ(ScriptedClock::Left(), 0u);
}

struct EndCase {
  const char* name;
  std::vector<ClockRun> script16;
  std::vector<ClockRun> script32;
  const char* count;
  int status;
  const char* record;
};

// A clock that changes at every read gives no tick to count; a net time under one tick gives
// no rate: an empty result file, with no temporary file beside it; a run count of 0 still has
// its record of 0.000000. Ticks of 55 ms and of 5 hundredths; P = 100 but where it is 0.
std::vector<EndCase> EndCases() {
  const std::vector<ClockRun> everyReadChanges = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
  return {
      {"clock changes at every read", everyReadChanges, everyReadChanges, "20000", 2, ""},
      {"net time below zero", TimedRun16Script(55, {0, 100}, 100),
       TimedRun32Script(5, {0, 10}, {0, 50}, 100), "20000", 2, ""},
      {"net time of 0.88 ticks", TimedRun16Script(55, {0, 11}, 100),
       TimedRun32Script(5, {0, 98}, {0, 10}, 100), "20000", 2, ""},
      {"net time of 0.99 ticks", TimedRun16Script(55, {55, 100}, 100),
       TimedRun32Script(5, {0, 98}, {5, 99}, 100), "20000", 2, ""},
      {"net time of 1.01 ticks", TimedRun16Script(55, {55, 98}, 100),
       TimedRun32Script(5, {0, 99}, {5, 98}, 100), "20000", 0, "360396.031250"},
      {"0 runs, net time below zero", TimedRun16Script(55, {0, 100}, 100),
       TimedRun32Script(5, {0, 10}, {0, 50}, 100), "0", 0, "0.000000"},
      {"0 runs, no polls per tick", TimedRun16Script(55, {0, 0}, 0),
       TimedRun32Script(5, {0, 0}, {0, 0}, 0), "0", 0, "0.000000"},
  };
}

TEST_F(TimedRun, EndsWithoutARateWhereNoneCanBeFormed) {
  const std::vector<std::string> resultOnly = {kResultFile};
  for (const EndCase& c : EndCases()) {
    SCOPED_TRACE(c.name);
    ScriptedClock::Load(c.script16);
    EXPECT_EQ(Main<Scripted16>(c.count), c.status);
    EXPECT_EQ(Record(), c.record);
    EXPECT_EQ(Files(), resultOnly);

    SCOPED_TRACE("kv34");
    ScriptedClock::Load(c.script32);
    EXPECT_EQ(Main<Scripted32>(c.count), c.status);
    EXPECT_EQ(Record(), c.record);
    EXPECT_EQ(Files(), resultOnly);
  }
  // In single precision equal intervals leave a net time of exactly 0.
  ScriptedClock::Load(TimedRun32Script(5, {0, 50}, {0, 50}, 100));
  EXPECT_EQ(Main<Scripted32>("20000"), 2);
  EXPECT_EQ(Record(), "");
  EXPECT_EQ(Files(), resultOnly);
}

// The i386 build of the same run, with kv34.exe's compiler settings.
TEST(TimedRun32, TheI386BuildRatesLikeTheHostBuild) {
  const std::string helper = KV_SCRIPTED_KV34;
  if (const auto why = probe::CannotStart(helper)) GTEST_SKIP() << *why;
  probe::ScratchDir dir;
  const probe::RunResult r = probe::Run({helper}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(probe::ReadFile(dir.File(kResultFile)), "3613.620605");
}

}  // namespace
}  // namespace kv
