// The function-key traps as events: served at every kind of step boundary, never seen by
// the screen's key reads while enabled, ordinary keys while disabled, the trap state at the
// moment a key is typed deciding what it is, a taken press forgotten when its trap is
// disabled before it is served, and the keyboard buffer of 15 keys.
#include "frontend/screen/key_traps.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/screen/window_kit.h"
#include "tests/support/screen_test.h"

namespace {

const std::string kF1Key = std::string(1, '\0') + static_cast<char>(pc::scan::kF1);
const std::string kF2Key = std::string(1, '\0') + static_cast<char>(pc::scan::kF2);

// Attaches handlers that behave as the system's: all traps off on entry, on again at the
// end; each records when it ran (virtual ms).
struct Handlers {
  explicit Handlers(kvtest::ScreenTest& t) : t(t) {
    kv::KeyTraps& traps = t.s().console.Traps();
    for (int k = 0; k < 3; ++k) {
      traps.Attach(static_cast<kv::TrapKey>(k), [this, k, &traps] {
        traps.DisableAll();
        ranAt[k].push_back(this->t.machine.NowMs());
        if (body[k]) body[k]();
        traps.EnableAll();
      });
    }
  }
  kvtest::ScreenTest& t;
  std::vector<double> ranAt[3];
  std::function<void()> body[3];
};

std::string NextKey(kv::Console& con) {
  std::string key;
  while ((key = con.Inkey()).empty()) {
  }
  return key;
}

TEST(KeyTrapsTest, DisablingForgetsATakenPress) {
  int served = 0;
  kv::KeyTraps traps;
  traps.Attach(kv::TrapKey::kF2, [&] { ++served; });
  traps.Enable(kv::TrapKey::kF2);
  EXPECT_TRUE(traps.Take({0, pc::scan::kF2}));
  EXPECT_TRUE(traps.AnyPending());
  traps.Disable(kv::TrapKey::kF2);
  traps.Enable(kv::TrapKey::kF2);
  traps.Serve();
  EXPECT_EQ(served, 0);
  EXPECT_TRUE(traps.Take({0, pc::scan::kF2}));
  traps.DisableAll();
  traps.EnableAll();
  traps.Serve();
  EXPECT_EQ(served, 0);
  EXPECT_FALSE(traps.Take({'<', 0})) << "only the extended F keys are trapped";
}

TEST(KeyTrapsTest, DisabledKeyIsAnOrdinaryExtendedKey) {
  kvtest::ScreenTest t;
  Handlers h(t);
  t.machine.AddExtended(pc::scan::kF1);
  EXPECT_EQ(NextKey(t.s().console), kF1Key);
  EXPECT_TRUE(h.ranAt[0].empty());
}

// F1 typed while its trap is off (during a pass of a plain run, say) stays an ordinary key
// in the buffer when the trap is enabled before the screen reads it.
TEST(KeyTrapsTest, KeyTypedWhileItsTrapIsOffStaysOrdinaryOnceTheTrapIsOn) {
  kvtest::ScreenTest t;
  Handlers h(t);
  kv::Console& con = t.s().console;
  t.machine.AddExtended(pc::scan::kF1);
  t.machine.AddExtended(pc::scan::kF2);
  con.PrintAt(3, 3, "x");  // a step boundary: the keys arrive
  con.Traps().EnableAll();
  con.PrintAt(3, 4, "y");
  EXPECT_EQ(NextKey(con), kF1Key);
  EXPECT_EQ(NextKey(con), kF2Key);
  EXPECT_TRUE(h.ranAt[0].empty());
  EXPECT_TRUE(h.ranAt[1].empty());
}

// A key typed inside a handler and not read there is an ordinary key for the screen that
// the handler interrupted, although the handler enabled every trap when it ended.
TEST(KeyTrapsTest, KeyTypedInsideAHandlerAndNotReadThereIsOrdinaryAfterIt) {
  kvtest::ScreenTest t;
  Handlers h(t);
  kv::Console& con = t.s().console;
  h.body[0] = [&] { con.Pause(100); };
  con.Traps().EnableAll();
  t.machine.AddExtended(pc::scan::kF1);
  t.machine.AddExtended(pc::scan::kF2, 50);
  t.machine.AddExtended(pc::scan::kF3, 60);
  EXPECT_EQ(NextKey(con), kF2Key);
  EXPECT_EQ(NextKey(con), std::string(1, '\0') + static_cast<char>(pc::scan::kF3));
  EXPECT_EQ(h.ranAt[0].size(), 1u);
  EXPECT_TRUE(h.ranAt[1].empty());
  EXPECT_TRUE(h.ranAt[2].empty());
  // A press after the handler is a trap press again.
  t.machine.AddExtended(pc::scan::kF2, t.machine.NowMs() + 10);
  t.machine.AddChar('k', t.machine.NowMs() + 20);
  EXPECT_EQ(NextKey(con), "k");
  EXPECT_EQ(h.ranAt[1].size(), 1u);
}

// The buffer holds 15 keys, as the PC's did; keys typed while it is full are dropped, and
// keys typed once there is room again are read. Trapped presses take no room in it.
TEST(KeyboardBufferTest, HoldsFifteenKeysAndDropsTheRest) {
  kvtest::ScreenTest t;
  Handlers h(t);
  kv::Console& con = t.s().console;
  con.Traps().EnableAll();
  const std::string typed = "abcdefghijklmnopqrstuvwxyz";
  t.machine.AddText(typed);
  t.machine.AddExtended(pc::scan::kF3);
  t.machine.AddChar('!', 10);
  con.Step();
  EXPECT_EQ(t.machine.BufferedKeys(), pc::Machine::kKeyBufferSize);
  EXPECT_EQ(h.ranAt[2].size(), 1u) << "a trapped press is taken with the buffer full";
  std::string read;
  for (size_t i = 0; i < pc::Machine::kKeyBufferSize + 1; ++i) read += NextKey(con);
  EXPECT_EQ(read, typed.substr(0, 15) + "!");
}

TEST(KeyTrapsTest, EnabledKeyNeverReachesTheKeyReads) {
  kvtest::ScreenTest t;
  Handlers h(t);
  t.s().console.Traps().EnableAll();
  t.machine.AddChar('a');
  t.machine.AddExtended(pc::scan::kF1);
  t.machine.AddChar('b');
  kv::Console& con = t.s().console;
  EXPECT_EQ(NextKey(con), "a");
  EXPECT_EQ(NextKey(con), "b");
  EXPECT_EQ(h.ranAt[0].size(), 1u);
}

// Each step boundary: the key is typed at 50 ms, the operation runs past it.
struct BoundaryCase {
  const char* name;
  std::function<void(kvtest::ScreenTest&)> operation;
  double servedNotBeforeMs;
};

class BoundaryTest : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(BoundaryTest, TrappedKeyIsServedThere) {
  const BoundaryCase& c = GetParam();
  kvtest::ScreenTest t;
  Handlers h(t);
  t.s().console.Traps().EnableAll();
  t.machine.AddExtended(pc::scan::kF3, 50);
  t.machine.AdvanceMs(60);
  c.operation(t);
  ASSERT_EQ(h.ranAt[2].size(), 1u);
  EXPECT_GE(h.ranAt[2][0], c.servedNotBeforeMs);
  EXPECT_EQ(t.machine.PendingKeys(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, BoundaryTest,
    ::testing::Values(
        BoundaryCase{"BetweenScreenOperations",
                     [](kvtest::ScreenTest& t) { t.s().console.PrintAt(3, 3, "x"); }, 60},
        BoundaryCase{"InsideAKeyWait",
                     [](kvtest::ScreenTest& t) {
                       t.machine.AddChar('k', 80);
                       kv::WaitKey(t.s());
                     },
                     60},
        BoundaryCase{"AfterAPause", [](kvtest::ScreenTest& t) { t.s().console.Pause(100); }, 160},
        BoundaryCase{"AfterAChildProgramReturns",
                     [](kvtest::ScreenTest& t) {
                       t.machine.AddProgram("kv1.exe",
                                            [](pc::TestMachine&, const std::vector<std::string>&,
                                               std::string&) { return 0; });
                       t.s().console.Shell("kv1.exe 2000 > nul", 60);
                     },
                     160}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyTrapsTest, KeyOfAnotherTrapIsOrdinaryInsideAHandler) {
  kvtest::ScreenTest t;
  Handlers h(t);
  std::string readInside;
  h.body[0] = [&] { readInside = NextKey(t.s().console); };
  t.s().console.Traps().EnableAll();
  t.machine.AddExtended(pc::scan::kF1);
  t.machine.AddExtended(pc::scan::kF2, 10);
  t.machine.AddChar('z', 20);
  EXPECT_EQ(NextKey(t.s().console), "z");
  EXPECT_EQ(readInside, kF2Key);
  EXPECT_EQ(h.ranAt[0].size(), 1u);
  EXPECT_TRUE(h.ranAt[1].empty());
}

// F1 and F2 taken at one boundary: F1's handler disables all traps on entry, which
// forgets the F2 press it has not served.
TEST(KeyTrapsTest, PressTakenWithAnotherIsForgottenWhenTheFirstHandlerDisables) {
  kvtest::ScreenTest t;
  Handlers h(t);
  t.s().console.Traps().EnableAll();
  t.machine.AddExtended(pc::scan::kF1);
  t.machine.AddExtended(pc::scan::kF2);
  t.s().console.Step();
  EXPECT_EQ(h.ranAt[0].size(), 1u);
  EXPECT_TRUE(h.ranAt[1].empty());
  t.s().console.Step();
  EXPECT_TRUE(h.ranAt[1].empty());
}

// A handler draws in colours of its own and moves the cursor; the interrupted screen goes
// on in its colour at its position (a bar half drawn when F1, F2 or F3 came).
TEST(KeyTrapsTest, InterruptedScreenKeepsItsColourAndCursor) {
  kvtest::ScreenTest t;
  kv::Console& con = t.s().console;
  con.Traps().Attach(kv::TrapKey::kF3, [&] {
    con.Traps().DisableAll();
    con.Color(11, 1);
    con.PrintAt(6, 30, "ordering");
    con.Traps().EnableAll();
  });
  con.Traps().EnableAll();
  con.Color(14, 0);
  con.Locate(11, 30);
  t.machine.AddExtended(pc::scan::kF3);
  con.Step();
  EXPECT_EQ(kvtest::Cells(t.machine, 6, 30, 37), "ordering");
  EXPECT_EQ(con.Foreground(), 14);
  EXPECT_EQ(con.Background(), 0);
  EXPECT_EQ(t.machine.CursorRow(), 11);
  EXPECT_EQ(t.machine.CursorCol(), 30);
}

}  // namespace
