// The stand-in PC's devices behind its one face, on the test face: every change of a device's
// state is activity, so that the next key wait does not sleep until a key; reads and key
// reads are none.
#include "pc/machine.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/face/test_machine.h"

namespace {

// Keeps what each idle for a key was told: whether the program did nothing but read keys.
struct IdleWatch : pc::TestMachine {
  std::vector<bool> keysOnly;

 protected:
  void IdleForInput(bool onlyKeys) override {
    keysOnly.push_back(onlyKeys);
    TestMachine::IdleForInput(onlyKeys);
  }
};

struct ActivityCase {
  const char* name;
  std::function<void(pc::Machine&)> operation;
  bool activity;
};

void PrintTo(const ActivityCase& c, std::ostream* os) { *os << c.name; }

class ActivityTest : public ::testing::TestWithParam<ActivityCase> {};

TEST_P(ActivityTest, ChangesKeepTheNextKeyWaitAwakeAndReadsDoNot) {
  const ActivityCase& c = GetParam();
  IdleWatch m;
  m.IdleForKey();
  m.IdleForKey();
  ASSERT_EQ(m.keysOnly, (std::vector<bool>{false, true}));  // busy at start, then key reads
  c.operation(m);
  m.IdleForKey();
  EXPECT_EQ(m.keysOnly.back(), !c.activity);
  // Once idled, the program has done nothing but look for keys again.
  m.IdleForKey();
  EXPECT_TRUE(m.keysOnly.back());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, ActivityTest,
    ::testing::Values(
        ActivityCase{"PokeByte", [](pc::Machine& m) { m.PokeByte(0x500, 1); }, true},
        ActivityCase{"PokeWord", [](pc::Machine& m) { m.PokeWord(0x19E, 0xD000); }, true},
        ActivityCase{"PutCell", [](pc::Machine& m) { m.PutCell(3, 4, 'x', 0x1F); }, true},
        ActivityCase{"ClearPage", [](pc::Machine& m) { m.ClearPage(1, 0x07); }, true},
        ActivityCase{"WriteAtCursor", [](pc::Machine& m) { m.WriteAtCursor("ab", 0x07, false); },
                     true},
        ActivityCase{"TeletypeWrite", [](pc::Machine& m) { m.TeletypeWrite("v", 0x07); }, true},
        ActivityCase{"SetCursor", [](pc::Machine& m) { m.SetCursor(21, 1); }, true},
        ActivityCase{"SetCursorVisible", [](pc::Machine& m) { m.SetCursorVisible(false); }, true},
        ActivityCase{"SetCursorShape", [](pc::Machine& m) { m.SetCursorShape(8, 0); }, true},
        ActivityCase{"SetDrawingPage", [](pc::Machine& m) { m.SetDrawingPage(1); }, true},
        ActivityCase{"SetShownPage", [](pc::Machine& m) { m.SetShownPage(1); }, true},
        ActivityCase{"TimerLatch", [](pc::Machine& m) { m.OutPort(0x43, 0x00); }, true},
        ActivityCase{"TimerRead", [](pc::Machine& m) { m.InPort(0x40); }, true},
        ActivityCase{"InterruptFlag", [](pc::Machine& m) { m.SetInterruptsEnabled(false); }, true},
        ActivityCase{"RunCommand", [](pc::Machine& m) { m.RunCommand("nothing.exe 1", 1); }, true},
        ActivityCase{"Reads",
                     [](pc::Machine& m) {
                       (void)m.PeekWord(0x449);
                       (void)m.CellChar(0, 1, 1);
                       (void)m.CursorRow();
                       (void)m.InterruptsEnabled();
                       (void)m.Memory();
                     },
                     false},
        ActivityCase{"KeyReads",
                     [](pc::Machine& m) {
                       m.PollKeys();
                       (void)m.ReadKey();
                       (void)m.BufferedKeys();
                     },
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
