// The machine probes on the test face: the delay arithmetic on a scripted timer and on the
// virtual clock, the rectangle copies, the processor classes, extended memory and the
// expanded-memory primitives.
#include "frontend/probes/probes.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "tests/face/test_machine.h"

namespace {

// --- DelayMs on a scripted timer ---

struct DelayCase {
  const char* name;
  uint16_t ms;
  std::vector<uint16_t> counts;  // c0 first, then the readings of the loop
  int latches;                   // readings DelayMs takes, c0 included
};

class DelayScriptTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayScriptTest, StopsAtTheReadingTheArithmeticSays) {
  const DelayCase& c = GetParam();
  pc::TestMachine m;
  m.scriptedCounts.assign(c.counts.begin(), c.counts.end());
  m.scriptedCounts.push_back(0xAAAA);  // never to be read
  kv::Probes(m).DelayMs(c.ms);
  EXPECT_EQ(m.timerLatches, c.latches);
  EXPECT_EQ(m.scriptedCounts.size(), c.counts.size() + 1 - static_cast<size_t>(c.latches));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayScriptTest,
    ::testing::Values(
        // ms 0: the first reading is at or below c0.
        DelayCase{"ZeroStopsAtFirstReading", 0, {1000, 998}, 2},
        // ms 0 after a reload between c0 and the first reading: on until c0 is reached again.
        DelayCase{"ZeroAfterReloadWaitsForC0", 0, {10, 65000, 30, 8}, 4},
        // The first reading is never taken for a reload, whatever its value.
        DelayCase{"FirstReadingNeverAReload", 0, {100, 65535, 64000, 99}, 4},
        DelayCase{"FirstReadingHighThenFalls", 0, {100, 65000, 64000, 99}, 4},
        // ms 1: r = 1193, target c0 - 1193; a reload seen with n = 1 ends it at the next reading.
        DelayCase{"ReloadWithNOneEndsAtNextReading", 1, {5000, 4000, 60000, 59000}, 4},
        DelayCase{"OneStopsAtTarget", 1, {5000, 4500, 3900, 3807}, 4},
        // ms 1 with r > c0: the target borrows, one wrap more is waited.
        DelayCase{"BorrowWaitsOneWrapMore", 1, {100, 50, 65000, 64500, 64443}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole number of wrap periods (ms x 1193 divisible by 32768): n wraps, then down to c0.
TEST(DelayMsTest, WholeWrapPeriodsWaitThatManyReloadsThenDownToC0) {
  pc::TestMachine m;
  const uint16_t ms = 32768;  // 32768 x 1193 clocks: 1193 wraps, no remainder
  std::deque<uint16_t> counts{30000, 20000, 10000};
  for (int wrap = 0; wrap < 1193; ++wrap) {
    for (uint16_t c : {60000, 45000, 30000, 15000}) counts.push_back(c);
  }
  m.scriptedCounts = counts;
  kv::Probes(m).DelayMs(ms);
  // c0, two readings, 1192 whole wraps of four, then 60000, 45000 and 30000 (at c0: stop).
  EXPECT_EQ(m.timerLatches, 1 + 2 + 1192 * 4 + 3);
  EXPECT_EQ(m.scriptedCounts.size(), 1u);
}

// On the virtual clock the wait is n wraps of 32768 clocks and r counts at 2 counts a clock.
TEST(DelayMsTest, VirtualClockWaitMatchesTheTimerArithmetic) {
  for (uint16_t ms : {0, 3, 55, 1000}) {
    pc::TestMachine m;
    m.timerReadCostNs = 2000;
    double start = m.NowMs();
    kv::Probes(m).DelayMs(ms);
    double elapsed = m.NowMs() - start;
    uint32_t t = ms * 1193u;
    double expected = ((t / 32768u) * 32768.0 + (t % 32768u) / 2.0) / 1193.182;
    EXPECT_NEAR(elapsed, expected, 0.01) << "ms " << ms;
  }
}

// A delay loop that idles between its readings until one can decide anything ends where the
// loop that polls all the time ends, wherever in the counter's period it starts and however
// late (within the margin) each idle ends, and reads the count about once a period.
TEST(DelayMsTest, IdlingBetweenReadingsKeepsEveryDecision) {
  constexpr double kClockMs = 32768.0 / 1193.182;  // one period of the counter
  for (uint16_t ms : {0, 1, 2, 3, 55, 130, 1000, 1400}) {
    for (double startInPeriod : {0.001, 0.3, 0.5, 0.97, 0.999}) {
      for (uint64_t lateNs : {0ull, 1000ull, 3000000ull, 6500000ull}) {
        SCOPED_TRACE("ms " + std::to_string(ms) + ", start " + std::to_string(startInPeriod) +
                     " of a period, idles " + std::to_string(lateNs) + " ns late");
        pc::TestMachine polling, idling;
        polling.timerReadCostNs = idling.timerReadCostNs = 1000;
        idling.idleTimerWaits = true;
        idling.timerWakeLatencyNs = lateNs;
        for (pc::TestMachine* m : {&polling, &idling}) {
          m->AdvanceMs((10 + startInPeriod) * kClockMs);
          kv::Probes(*m).DelayMs(ms);
        }
        // Both started at the same moment; the polling loop ends within a reading of the
        // moment the arithmetic says, the idling one a late wake and a few readings after.
        const double expected = polling.NowMs();
        EXPECT_GE(idling.NowMs(), expected - 0.002);
        EXPECT_LE(idling.NowMs(), expected + static_cast<double>(lateNs) / 1e6 + 0.005);
        const double periods = ms * 1193.0 / 32768.0;
        EXPECT_LE(idling.timerLatches, 4 + static_cast<int>(1.5 * periods));
      }
    }
  }
}

// --- rectangle copies ---

// Fills a text buffer with cells that say where they are.
void FillText(pc::TestMachine& m, uint32_t base, uint8_t tag) {
  for (uint32_t i = 0; i < 2000; ++i) {
    m.PokeByte(base + 2 * i, static_cast<uint8_t>(i));
    m.PokeByte(base + 2 * i + 1, static_cast<uint8_t>(tag ^ (i >> 8)));
  }
}

struct RectCase {
  const char* name;
  int top, left, bottom, right;
  int16_t mono;
  size_t bytes;     // bytes copied
  uint32_t source;  // video base the copy reads
};

class SaveRectTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(SaveRectTest, CopiesRowByRowFromTheChosenBuffer) {
  const RectCase& c = GetParam();
  pc::TestMachine m;
  FillText(m, pc::kColourTextBase, 0x10);
  FillText(m, pc::kMonoTextBase, 0x70);
  FillText(m, pc::kColourTextBase + pc::kPageBytes, 0x40);
  std::vector<uint8_t> buffer(4002, 0xEE);
  kv::Probes(m).SaveScreenRect({c.top, c.left, c.bottom, c.right}, buffer.data(), c.mono);
  size_t at = 0;
  for (int r = c.top; r <= c.bottom; ++r) {
    for (int col = c.left; col <= c.right; ++col, at += 2) {
      uint32_t video = c.source + static_cast<uint32_t>(((r - 1) * 80 + col - 1) * 2);
      ASSERT_EQ(buffer[at], m.PeekByte(video)) << r << "," << col;
      ASSERT_EQ(buffer[at + 1], m.PeekByte(video + 1)) << r << "," << col;
    }
  }
  EXPECT_EQ(at, c.bytes);
  for (size_t i = c.bytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveRectTest,
    ::testing::Values(RectCase{"FullScreen", 1, 1, 25, 80, 0, 4000, pc::kColourTextBase},
                      RectCase{"OneCell", 7, 33, 7, 33, 0, 2, pc::kColourTextBase},
                      RectCase{"TopBelowBottom", 9, 1, 8, 80, 0, 0, pc::kColourTextBase},
                      RectCase{"LeftRightOfRight", 1, 41, 25, 40, 0, 0, pc::kColourTextBase},
                      RectCase{"MonoOne", 5, 21, 20, 60, 1, 1280, pc::kMonoTextBase},
                      RectCase{"MonoTwo", 5, 21, 20, 60, 2, 1280, pc::kColourTextBase},
                      RectCase{"MonoMinusOne", 5, 21, 20, 60, -1, 1280, pc::kColourTextBase}),
    [](const auto& info) { return std::string(info.param.name); });

// The buffer in real-mode memory: word after word, across rows without gaps; the restore
// writes display page 0 whichever page is drawn on.
TEST(ScreenRectTest, SegmentBufferRoundTripUsesPageZero) {
  pc::TestMachine m;
  FillText(m, pc::kColourTextBase, 0x1F);
  m.SetDrawingPage(1);
  kv::Probes(m).SaveScreenRect({2, 79, 3, 80}, 0x5000, 0x0010, 0);
  const uint32_t buffer = pc::Linear(0x5000, 0x0010);
  const int cells[] = {(1 * 80 + 78), (1 * 80 + 79), (2 * 80 + 78), (2 * 80 + 79)};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(m.PeekWord(buffer + 2 * i), m.PeekWord(pc::kColourTextBase + 2 * cells[i]));
  for (int i = 0; i < 4; ++i) m.PokeWord(buffer + 2 * i, static_cast<uint16_t>(0x4E30 + i));
  kv::Probes(m).RestoreScreenRect({2, 79, 3, 80}, 0x5000, 0x0010, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.PeekWord(pc::kColourTextBase + 2 * cells[i]), 0x4E30 + i);
  EXPECT_EQ(m.CellChar(1, 2, 79), 0);  // page 1 untouched
}

// Row 0 lies before the buffer: its offset wraps within segment B800h, as on the PC.
TEST(ScreenRectTest, OffsetsWrapWithinTheVideoSegment) {
  pc::TestMachine m;
  m.PokeByte(pc::Linear(0xB800, 0xFF60), 0x5A);
  m.PokeByte(pc::Linear(0xB800, 0xFF61), 0x1E);
  uint8_t cell[2] = {0, 0};
  kv::Probes(m).SaveScreenRect({0, 1, 0, 1}, cell, 0);
  EXPECT_EQ(cell[0], 0x5A);
  EXPECT_EQ(cell[1], 0x1E);
}

// --- processor, BIOS, EMM ---

TEST(CpuClassTest, FollowsTheGenerationsFlagsBehaviour) {
  for (int generation = 0; generation <= 4; ++generation) {
    pc::TestMachine m;
    m.cpuGeneration = generation;
    EXPECT_EQ(kv::Probes(m).CpuClass(), generation) << "generation " << generation;
  }
}

TEST(ExtendedMemoryTest, KilobytesOrMinusOneForCarry) {
  struct Case {
    std::optional<uint16_t> bios;
    int32_t kb;
  };
  for (const Case& c :
       {Case{std::nullopt, -1}, Case{0, 0}, Case{15360, 15360}, Case{65535, 65535}}) {
    pc::TestMachine m;
    m.extendedMemoryKb = c.bios;
    EXPECT_EQ(kv::Probes(m).ExtendedMemoryKb(), c.kb);
  }
}

TEST(EmmTest, VectorDriverNameAndFunction41) {
  const uint8_t name[] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
  const int16_t eight = 8;
  struct Case {
    const char* name;
    bool installed;
    const char* driver;
    uint16_t status;
    int16_t compare;
    uint16_t ax, bx;
  };
  for (const Case& c : {Case{"none", false, "", 0, 0, 0x4100, 0x1234},
                        Case{"active", true, "EMMXXXX0", 0, -1, 0x0000, 0xD000},
                        Case{"failing", true, "EMMXXXX0", 0x84, -1, 0x8400, 0x1234},
                        Case{"other name", true, "EMMQXXX0", 0, 0, 0x0000, 0xD000},
                        Case{"last byte differs", true, "EMMXXXX1", 0, 0, 0x0000, 0xD000}}) {
    pc::TestMachine m;
    if (c.installed) m.InstallEmm(0xC800, c.driver, c.status, 0xD000);
    uint16_t segment = kv::Probes(m).PeekWord(0, 414);
    EXPECT_EQ(segment, c.installed ? 0xC800 : 0) << c.name;
    EXPECT_EQ(kv::Probes(m).CompareBytes(segment, 10, name, eight), c.compare) << c.name;
    pc::EmmRegisters block{0x4100, 0x1234, 0x0005, 0x0006};
    kv::Probes(m).CallEmm(block);
    if (!c.installed || c.status != 0) {
      EXPECT_EQ(block.ax, c.installed ? c.ax : 0x4100) << c.name;
      EXPECT_EQ(block.bx, 0x1234) << c.name;
    } else {
      EXPECT_EQ(block.ax, c.ax) << c.name;
      EXPECT_EQ(block.bx, c.bx) << c.name;
    }
    EXPECT_EQ(block.cx, 0x0005) << c.name;
    EXPECT_EQ(block.dx, 0x0006) << c.name;
    ASSERT_EQ(m.emmCalls.size(), 1u);
    EXPECT_EQ(m.emmCalls[0].ax, 0x4100) << c.name;
  }
}

TEST(CompareBytesTest, EqualOnlyWhenEveryByteMatches) {
  pc::TestMachine m;
  const char* a = "EMMXXXX0";
  for (int i = 0; i < 8; ++i) {
    m.PokeByte(pc::Linear(0x1000, static_cast<uint16_t>(i)), static_cast<uint8_t>(a[i]));
    m.PokeByte(pc::Linear(0x2000, static_cast<uint16_t>(i)), static_cast<uint8_t>(a[i]));
  }
  const int16_t eight = 8, one = 1;
  EXPECT_EQ(kv::Probes(m).CompareBytes(0x1000, 0, 0x2000, 0, eight), -1);
  m.PokeByte(pc::Linear(0x2000, 7), '1');
  EXPECT_EQ(kv::Probes(m).CompareBytes(0x1000, 0, 0x2000, 0, eight), 0);
  EXPECT_EQ(kv::Probes(m).CompareBytes(0x1000, 0, 0x2000, 0, one), -1);
  m.PokeByte(pc::Linear(0x2000, 0), 'X');
  EXPECT_EQ(kv::Probes(m).CompareBytes(0x1000, 0, 0x2000, 0, one), 0);
}

TEST(PeekWordTest, LowByteFirst) {
  pc::TestMachine m;
  m.PokeByte(pc::Linear(0, 0x19E), 0x00);
  m.PokeByte(pc::Linear(0, 0x19F), 0xC8);
  EXPECT_EQ(kv::Probes(m).PeekWord(0, 0x19E), 0xC800);
}

}  // namespace
