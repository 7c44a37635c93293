// The topic pages: a check over the topic data (page counts, headings, every line inside the
// page window), the tables as drawn, and ShowTopic on the test face: Esc and the last page,
// the colours of every page on both display types, the ordering topic and the numbers that
// show nothing.
#include "frontend/info/topics.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "frontend/info/topic_pages.h"
#include "tests/support/screen_test.h"

namespace {

using kv::PagePiece;
using kv::PieceKind;
using kvtest::CompareWithFixture;

struct Heading {
  int page;
  int row;
  int col;
  std::string text;
  bool operator==(const Heading&) const = default;
};

void PrintTo(const Heading& h, std::ostream* os) {
  *os << h.page << ": " << h.row << ", " << h.col << " \"" << h.text << "\"";
}

struct TopicCase {
  int topic;
  int pages;
  std::vector<Heading> headings;  // empty for the topics whose text is all ours
};

const std::vector<TopicCase> kTopicCases = {
    {1,
     3,
     {{1, 6, 34, "Why Test PC's?"},
      {2, 8, 23, "What Are 'The Facts'?"},
      {3, 6, 23, "Which Tests Should You Use?"}}},
    {2,
     7,
     {{1, 6, 31, "Why Use MIPS Tests?"},
      {2, 10, 23, "What Is a MIP (or MIPS)?"},
      {3, 8, 23, "Can MIPS Be Meaningful?"},
      {4, 14, 23, "Why Do We Say 'MIP' and 'MIPS'?"},
      {5, 11, 23, "What a MIP Is"},
      {7, 6, 23, "What a MIP Isn't"}}},
    {3,
     4,
     {{1, 6, 26, "The VELO*16 and VELO*32 Tests"},
      {3, 11, 23, "Autodetection"},
      {4, 6, 23, "A Standard Approach"}}},
    {4, 10, {{1, 6, 29, "About Kirvello Lite (tm)"}, {3, 6, 23, "How To Use Kirvello Lite"}}},
    {5,
     5,
     {{1, 6, 24, "Comparison: Kirvello, SI and SPEED"},
      {5, 6, 24, "Comparison: Kirvello, SI and SPEED"}}},
    {6,
     5,
     {{1, 6, 31, "About Kirvello (tm)"},
      {2, 11, 23, "Kirvello Full-Screen Display"},
      {3, 6, 28, "About Kirvello Plus (tm)"},
      {5, 6, 23, "Kirvello Plus Presentation Display"}}},
    {7, 2, {{1, 6, 26, "Comparison: Kirvello Products"}, {2, 6, 29, "Comparison continued..."}}},
    {8,
     5,
     {{1, 6, 33, "The Fastest PC's"},
      {1, 14, 23, "The Kirvello Contest"},
      {2, 11, 23, "'Stock' Competition Categories"},
      {3, 6, 23, "'Nitro' Competition Category"},
      {4, 6, 23, "Technicalities"},
      {4, 15, 23, "Reporting MIPS Results"},
      {5, 11, 23, "Awards"}}},
    {9, 4, {{1, 6, 33, "Sample Database"}}},
    {10, 8, {}},
    {11, 6, {}},
    {12, 3, {{1, 6, 32, "Acknowledgments"}, {1, 8, 23, "Vendors"}, {3, 6, 23, "Production Staff"}}},
};

// Keys 1 ms apart, each taken by its own wait; returns the time of the last.
double Script(pc::TestMachine& m, const std::string& keys) {
  double at = m.NowMs();
  for (char key : keys) m.AddChar(key, at += 1);
  return at;
}

class TopicTest : public ::testing::Test {
 protected:
  TopicTest() { Reset(false); }

  // A fresh machine and session; on a monochrome display when mono.
  void Reset(bool mono) {
    screen = std::make_unique<kvtest::ScreenTest>();
    machine().idleLimitMs = 100;
    if (mono) {
      machine().SetVideoMode(pc::kMonoVideoMode);
      s().monoDisplay = true;
    }
  }
  pc::TestMachine& machine() { return screen->machine; }
  kv::Session& s() { return screen->s(); }

  // What the helpers below show: chosenTopic, or the ordering topic.
  kv::TopicEnd Show() {
    if (!ordering) return kv::ShowTopic(s());
    kv::ShowOrderingTopic(s());
    return kv::TopicEnd::kShown;
  }

  // Shows the topic with the given keys and stops at the wait the keys do not answer; the
  // screen then shows the page of that wait.
  void ShowUntilWaiting(const std::string& keys) {
    Script(machine(), keys);
    EXPECT_THROW(Show(), pc::ScriptExhausted);
  }

  // Shows the topic with the given keys followed, much later, by one more key; true when
  // the topic ended without waiting for that key. lastEnd keeps how it ended.
  bool ShowEndsAfter(const std::string& keys) {
    double last = Script(machine(), keys);
    machine().AddChar('z', last + 50);
    try {
      lastEnd = Show();
    } catch (const pc::ScriptExhausted&) {
      return false;
    }
    return machine().PendingKeys() == 1;
  }
  bool ordering = false;
  kv::TopicEnd lastEnd = kv::TopicEnd::kShown;

  // Differences between the page window on the screen and a page of the data: the frame,
  // the exit hint, every piece in its colour, and every other cell blank in the window
  // colours, which are bright white on red for the licence and light cyan on blue for
  // every other topic.
  std::string PageDiffs(int topic, int page) {
    const kv::TopicColours wc = topic == 11 ? kv::TopicColours{15, 4} : kv::TopicColours{11, 1};
    const int body = wc.fg | wc.bg << 4;
    std::map<std::pair<int, int>, std::pair<uint8_t, int>> want;  // cell -> char, attribute
    for (int row = 6; row <= 19; ++row)
      for (int col = 22; col <= 59; ++col) want[{row, col}] = {' ', body};
    for (const PagePiece& p : kv::TopicPage(topic, page))
      for (size_t i = 0; i < p.text.size(); ++i)
        want[{p.row, p.col + static_cast<int>(i)}] = {static_cast<uint8_t>(p.text[i]),
                                                      p.fg | wc.bg << 4};
    const std::string hint = " Press any key or Esc to exit ";
    for (size_t i = 0; i < hint.size(); ++i)
      want[{20, 25 + static_cast<int>(i)}] = {static_cast<uint8_t>(hint[i]), 15 | wc.bg << 4};
    for (int row : {5, 20})
      for (int col : {21, 60}) want[{row, col}] = {0, body};  // frame corners: colour only
    std::string diffs;
    const int shown = machine().ShownPage();
    for (const auto& [cell, expect] : want) {
      const auto [row, col] = cell;
      const uint8_t ch = machine().CellChar(shown, row, col);
      const uint8_t attr = machine().CellAttr(shown, row, col);
      if ((expect.first != 0 && ch != expect.first) || attr != expect.second)
        diffs += "(" + std::to_string(row) + "," + std::to_string(col) + ") char " +
                 std::to_string(ch) + " attr " + std::to_string(attr) + "\n";
    }
    return diffs;
  }

  std::unique_ptr<kvtest::ScreenTest> screen;
};

// --- the topic data ---

TEST(TopicDataTest, PageCountsAndHeadings) {
  for (const TopicCase& c : kTopicCases) {
    SCOPED_TRACE("topic " + std::to_string(c.topic));
    EXPECT_EQ(kv::TopicPageCount(c.topic), c.pages);
    EXPECT_TRUE(kv::TopicPage(c.topic, c.pages + 1).empty()) << "lines past the last page";
    if (c.topic == 10 || c.topic == 11) continue;
    std::vector<Heading> headings;
    for (int page = 1; page <= c.pages; ++page)
      for (const PagePiece& p : kv::TopicPage(c.topic, page))
        if (p.kind == PieceKind::kHeading) headings.push_back({page, p.row, p.col, p.text});
    EXPECT_EQ(headings, c.headings);
  }
  EXPECT_EQ(kv::TopicPageCount(0), 0);
  EXPECT_EQ(kv::TopicPageCount(13), 0);
}

// Every line inside rows 6 to 19 and columns 23 to 59, text lines starting at 23, 25 or 26,
// no two pieces on the same cells, printable characters only, a blank row after every
// heading and something after that blank row; no page without content.
TEST(TopicDataTest, EveryLineInsideThePageWindow) {
  for (int topic = 1; topic <= kv::kTopicCount; ++topic) {
    for (int page = 1; page <= kv::TopicPageCount(topic); ++page) {
      SCOPED_TRACE("topic " + std::to_string(topic) + " page " + std::to_string(page));
      const std::vector<PagePiece> pieces = kv::TopicPage(topic, page);
      EXPECT_FALSE(pieces.empty());
      std::map<std::pair<int, int>, std::string> used;
      std::map<int, bool> rowUsed;
      for (const PagePiece& p : pieces) {
        SCOPED_TRACE("\"" + p.text + "\"");
        const int last = p.col + static_cast<int>(p.text.size()) - 1;
        EXPECT_GE(p.row, 6);
        EXPECT_LE(p.row, 19);
        EXPECT_GE(p.col, 23);
        EXPECT_LE(last, 59);
        EXPECT_FALSE(p.text.empty());
        if (p.kind == PieceKind::kText) {
          EXPECT_TRUE(p.col == 23 || p.col == 25 || p.col == 26);
        }
        for (unsigned char ch : p.text) EXPECT_GE(ch, 32) << "control character";
        for (int col = p.col; col <= last; ++col) {
          auto [it, fresh] = used.emplace(std::make_pair(p.row, col), p.text);
          EXPECT_TRUE(fresh) << "overlaps \"" << it->second << "\" at column " << col;
        }
        rowUsed[p.row] = true;
      }
      for (const PagePiece& p : pieces) {
        if (p.kind != PieceKind::kHeading) continue;
        EXPECT_FALSE(rowUsed[p.row + 1]) << "no blank row after \"" << p.text << "\"";
        EXPECT_TRUE(rowUsed[p.row + 2]) << "nothing follows \"" << p.text << "\"";
      }
    }
  }
}

// The blank rows of the layout around a list (text lines at column 25 or 26): the list
// follows a line ending in a colon, or a blank row; the text after it follows a blank row.
TEST(TopicDataTest, ListsKeepTheirBlankRows) {
  for (int topic = 1; topic <= kv::kTopicCount; ++topic) {
    for (int page = 1; page <= kv::TopicPageCount(topic); ++page) {
      SCOPED_TRACE("topic " + std::to_string(topic) + " page " + std::to_string(page));
      const std::vector<PagePiece> pieces = kv::TopicPage(topic, page);
      std::map<int, const PagePiece*> text;
      for (const PagePiece& p : pieces)
        if (p.kind == PieceKind::kText) text[p.row] = &p;
      for (const auto& [row, piece] : text) {
        if (piece->col == 23) continue;
        const auto above = text.find(row - 1), below = text.find(row + 1);
        if (above != text.end() && above->second->col == 23) {
          EXPECT_EQ(above->second->text.back(), ':')
              << "\"" << piece->text << "\" follows \"" << above->second->text << "\"";
        }
        if (below != text.end()) {
          EXPECT_NE(below->second->col, 23)
              << "\"" << below->second->text << "\" runs on from the list";
        }
      }
    }
  }
}

// Every list of the programs names all five, and every count of them says so.
TEST(TopicDataTest, EveryListOfTheProgramsNamesAllFive) {
  const std::vector<std::string> programs = {"kvlite", "kv1.exe", "kv2.exe", "kv34.exe", "kvrate"};
  const std::regex counted(R"(\b(one|two|three|four|five|six|seven) programs\b)");
  int lists = 0, counts = 0;
  for (int topic = 1; topic <= kv::kTopicCount; ++topic) {
    for (int page = 1; page <= kv::TopicPageCount(topic); ++page) {
      SCOPED_TRACE("topic " + std::to_string(topic) + " page " + std::to_string(page));
      const std::vector<PagePiece> pieces = kv::TopicPage(topic, page);
      // A list of the programs: list lines from one that starts with a program's name.
      for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].col == 23 || pieces[i].text.rfind("kvlite", 0) != 0) continue;
        std::string list;
        for (size_t k = i; k < pieces.size() && pieces[k].col != 23; ++k) list += pieces[k].text;
        for (const std::string& program : programs)
          EXPECT_NE(list.find(program), std::string::npos) << program << " missing: " << list;
        ++lists;
        break;
      }
      for (const PagePiece& p : pieces) {
        std::smatch m;
        if (!std::regex_search(p.text, m, counted)) continue;
        ++counts;
        const bool other =
            m.position(0) >= 6 && p.text.compare(m.position(0) - 6, 6, "other ") == 0;
        EXPECT_EQ(m[1].str(), other ? "four" : "five") << p.text;
      }
    }
  }
  EXPECT_EQ(lists, 2);  // the program's parts and the list of files
  EXPECT_GE(counts, 3);
}

// --- the tables as the user sees them ---

struct TableCase {
  int topic;
  int page;
  const char* fixture;
};

class TopicTableTest : public TopicTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(TopicTableTest, DrawnAsGiven) {
  const TableCase& c = GetParam();
  s().chosenTopic = c.topic;
  ShowUntilWaiting(std::string(c.page - 1, 'x'));
  EXPECT_EQ(CompareWithFixture(machine(), c.fixture), "");
}

INSTANTIATE_TEST_SUITE_P(Tables, TopicTableTest,
                         ::testing::Values(TableCase{5, 5, "topics_comparison.txt"},
                                           TableCase{7, 1, "topics_products_1.txt"},
                                           TableCase{7, 2, "topics_products_2.txt"},
                                           TableCase{9, 2, "topics_database_2.txt"},
                                           TableCase{9, 3, "topics_database_3.txt"},
                                           TableCase{9, 4, "topics_database_4.txt"}),
                         [](const auto& info) {
                           // "topics_products_1.txt" is "products_1".
                           std::string name = info.param.fixture;
                           return name.substr(7, name.size() - 11);
                         });

// --- ShowTopic ---

// Keys that take a topic from its first page to the wait of a page. In topic 6,
// demonstration A after page 2 waits twice on a colour display (picture, analysis box) and
// once for its notice on a monochrome one.
std::string KeysToPage(int topic, int page, bool mono) {
  std::string keys(page - 1, 'x');
  if (topic == 6 && page > 2) keys += mono ? "x" : "xx";
  return keys;
}

std::string Where(bool mono, int topic, int page) {
  return std::string(mono ? "mono" : "colour") + " topic " + std::to_string(topic) + " page " +
         std::to_string(page);
}

// Every page of every topic, on both display types: the page window in the topic's colours
// (bright white on red for the licence, light cyan on blue for all others), the exit hint,
// and each heading, line and table cell in its colour, on display page 0.
TEST_F(TopicTest, EveryPageInItsColoursOnBothDisplays) {
  for (bool mono : {false, true}) {
    for (int topic = 1; topic <= kv::kTopicCount; ++topic) {
      for (int page = 1; page <= kv::TopicPageCount(topic); ++page) {
        SCOPED_TRACE(Where(mono, topic, page));
        Reset(mono);
        s().chosenTopic = topic;
        ShowUntilWaiting(KeysToPage(topic, page, mono));
        EXPECT_EQ(machine().ShownPage(), 0);
        EXPECT_EQ(PageDiffs(topic, page), "");
      }
    }
  }
}

TEST_F(TopicTest, EscOnAnyPageButTheLastEndsTheTopicAtOnce) {
  for (bool mono : {false, true}) {
    for (int topic = 1; topic <= kv::kTopicCount; ++topic) {
      // Topic 6's last text page is followed by demonstration B, which Esc also skips.
      const int lastEscPage = topic == 6 ? 5 : kv::TopicPageCount(topic) - 1;
      for (int page = 1; page <= lastEscPage; ++page) {
        SCOPED_TRACE(Where(mono, topic, page));
        Reset(mono);
        s().chosenTopic = topic;
        EXPECT_TRUE(ShowEndsAfter(KeysToPage(topic, page, mono) + "\x1b"));
        EXPECT_EQ(PageDiffs(topic, page), "") << "the page of the Esc stays on the screen";
      }
    }
  }
}

TEST_F(TopicTest, OnTheLastPageEveryKeyEndsTheTopic) {
  const std::vector<std::string> lastKeys = {"\x1b", "x", "\r", " "};
  for (int topic = 1; topic <= kv::kTopicCount; ++topic) {
    if (topic == 6) continue;  // its last text page leads to demonstration B
    const int pages = kv::TopicPageCount(topic);
    for (const std::string& key : lastKeys) {
      SCOPED_TRACE("topic " + std::to_string(topic) + " key " + std::to_string(key[0]));
      Reset(false);
      s().chosenTopic = topic;
      EXPECT_TRUE(ShowEndsAfter(std::string(pages - 1, 'x') + key));
      EXPECT_EQ(PageDiffs(topic, pages), "");
    }
  }
}

TEST_F(TopicTest, FunctionKeysTurnPagesLikeAnyOtherKey) {
  s().chosenTopic = 7;
  machine().AddExtended(pc::scan::kF1, 1);
  machine().AddExtended(pc::scan::kF3, 2);
  machine().AddChar('z', 100);
  EXPECT_NO_THROW(kv::ShowTopic(s()));
  EXPECT_EQ(machine().PendingKeys(), 1u);
}

// Topic 6 runs through both demonstrations, and demonstration B ends it; Esc in
// demonstration A leaves the topic at once. Either way page 0 is drawn and shown.
TEST_F(TopicTest, TopicSixThroughItsDemonstrations) {
  struct Path {
    const char* name;
    std::string colourKeys, monoKeys;
  };
  // Pages 1 and 2, demonstration A, pages 3 to 5, demonstration B.
  const Path paths[] = {
      {"to the end", std::string(2 + 2 + 3 + 2, 'x'), std::string(2 + 1 + 3 + 1, 'x')},
      {"Esc in demonstration A", "xx\x1b", "xx\x1b"},
  };
  for (bool mono : {false, true}) {
    for (const Path& path : paths) {
      SCOPED_TRACE(std::string(mono ? "mono " : "colour ") + path.name);
      Reset(mono);
      s().chosenTopic = 6;
      EXPECT_TRUE(ShowEndsAfter(mono ? path.monoKeys : path.colourKeys));
      EXPECT_EQ(machine().DrawingPage(), 0);
      EXPECT_EQ(machine().ShownPage(), 0);
    }
  }
}

TEST_F(TopicTest, EscInTheMenuOnlyClosesIt) {
  s().menuKey = "\x1b";
  s().chosenTopic = 3;
  const std::string before = kvtest::ScreenText(machine());
  EXPECT_TRUE(ShowEndsAfter(""));
  EXPECT_EQ(lastEnd, kv::TopicEnd::kMenuClosed);
  EXPECT_EQ(kvtest::ScreenText(machine()), before);
}

// The ordering topic shows whatever topic was chosen last and sets the page window afresh.
TEST_F(TopicTest, OrderingTopicShowsItsEightPages) {
  ordering = true;
  for (int page : {1, 8}) {
    SCOPED_TRACE(page);
    Reset(false);
    s().chosenTopic = 3;
    s().win = {1, 1, 3, 3, 0, 0, kv::FrameNone};
    ShowUntilWaiting(std::string(page - 1, 'x'));
    EXPECT_EQ(PageDiffs(10, page), "");
    const kv::WindowBlock& w = s().win;
    EXPECT_EQ(std::vector<int>({w.top, w.left, w.bottom, w.right, w.fg, w.bg, w.frame}),
              std::vector<int>({5, 21, 20, 60, 11, 1, kv::FrameDouble}));
  }
  Reset(false);
  s().chosenTopic = 3;
  EXPECT_TRUE(ShowEndsAfter(std::string(8, 'x')));
}

TEST_F(TopicTest, NumbersOutsideTheTopicsShowNothing) {
  for (int topic : {0, 13, -1}) {
    SCOPED_TRACE(topic);
    Reset(false);
    s().chosenTopic = topic;
    EXPECT_TRUE(ShowEndsAfter(""));
    EXPECT_EQ(lastEnd, kv::TopicEnd::kShown);
    EXPECT_EQ(kvtest::ScreenText(machine()), std::string(pc::kRows, '\n'));
  }
}

}  // namespace
