// The tables of the information menu's topics in a real terminal, as a user sees them: the
// comparison with other benchmarks, the feature table of the three editions and the sample
// database, each reached from the title page's F1 menu by its hot letter.
#include <string>

#include "tests/terminal/tmux_harness.h"

namespace {

class TopicTables : public ::testing::Test {
 protected:
  // kvlite on its first title page with the information menu open.
  bool OpenMenu(const std::string& name) {
    std::string dir = kvterm::ScratchDir(name);
    kvterm::CopyFromBin(dir, {"kvlite"});
    if (!t.Start(dir)) return false;
    t.Run("./kvlite");
    if (!t.WaitFor("for help or any key")) return false;
    t.Keys({"F1"});
    return t.WaitFor("Information Menu");
  }

  // Closes the menu and leaves the program. Right after the menu an Esc on the title page
  // only turns to the second page; the Esc there ends the program.
  void Quit() {
    t.Keys({"Escape"});
    ASSERT_TRUE(t.WaitFor("for help or any key"));
    t.Keys({"Escape"});
    ASSERT_TRUE(t.WaitFor("Reliable performance testing"));
    t.Keys({"Escape"});
    EXPECT_EQ(t.WaitForExit(), 0);
  }

  kvterm::Tmux t;
};

TEST_F(TopicTables, ComparisonWithOtherBenchmarks) {
  KV_REQUIRE_TMUX();
  ASSERT_TRUE(OpenMenu("topic5"));
  t.Type("c");
  ASSERT_TRUE(t.WaitFor("Besides Kirvello"));
  t.Type("xxxx");
  EXPECT_EQ(t.WaitForFixture("../topics_comparison.txt"), "");
  // The last page: any key ends the topic and the menu comes back.
  t.Type("x");
  ASSERT_TRUE(t.WaitFor("Information Menu"));
  Quit();
}

TEST_F(TopicTables, FeaturesOfTheThreeEditions) {
  KV_REQUIRE_TMUX();
  ASSERT_TRUE(OpenMenu("topic7"));
  t.Type("O");
  EXPECT_EQ(t.WaitForFixture("../topics_products_1.txt"), "");
  t.Type("x");
  EXPECT_EQ(t.WaitForFixture("../topics_products_2.txt"), "");
  t.Keys({"Escape"});
  ASSERT_TRUE(t.WaitFor("Information Menu"));
  Quit();
}

TEST_F(TopicTables, SampleDatabase) {
  KV_REQUIRE_TMUX();
  ASSERT_TRUE(OpenMenu("topic9"));
  t.Type("s");
  ASSERT_TRUE(t.WaitFor("Sample Database"));
  t.Type("x");
  EXPECT_EQ(t.WaitForFixture("../topics_database_2.txt"), "");
  t.Type("x");
  EXPECT_EQ(t.WaitForFixture("../topics_database_3.txt"), "");
  t.Type("x");
  EXPECT_EQ(t.WaitForFixture("../topics_database_4.txt"), "");
  t.Type("x");
  ASSERT_TRUE(t.WaitFor("Information Menu"));
  Quit();
}

}  // namespace
