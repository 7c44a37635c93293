// ShowTopic: the pages of one topic of the information menu, and those of the ordering topic
// after F3, with the two demonstration sequences of topic 6.
#include "frontend/info/topics.h"

#include "frontend/info/topic_pages.h"
#include "frontend/screen/window_kit.h"

namespace kv {

namespace {

constexpr int kOrderingTopic = 10;
constexpr int kDemoTopic = 6;
constexpr int kDemoAAfterPage = 2;
constexpr int kDemoBAfterPage = 5;

void DrawPage(InfoSession& s, int topic, int page) {
  DrawWindow(s, true);
  const int bg = s.win.bg;
  for (const PagePiece& piece : TopicPage(topic, page)) {
    s.console.Color(piece.fg, bg);
    s.console.PrintAt(piece.row, piece.col, piece.text);
  }
}

void ShowPages(InfoSession& s, int topic) {
  const TopicColours colours = TopicWindowColours(topic);
  s.win.fg = colours.fg;
  s.win.bg = colours.bg;
  const int pages = TopicPageCount(topic);
  for (int page = 1; page <= pages; ++page) {
    DrawPage(s, topic, page);
    const WaitEnd wait = WaitKey(s);
    const bool demoA = topic == kDemoTopic && page == kDemoAAfterPage;
    const bool demoB = topic == kDemoTopic && page == kDemoBAfterPage;
    // The last page ends the topic whatever the key, unless a demonstration follows it.
    if ((page < pages || demoB) && wait == WaitEnd::kQuit) return;
    if (demoA && DemonstrationA(s) == DemoEnd::kLeaveTopic) return;
    if (demoB) {
      DemonstrationB(s);
      return;
    }
  }
}

// The pages' colours come with the topic; the block keeps the others' colours until then.
void PlacePageWindow(InfoSession& s) {
  s.win.frame = FrameDouble;
  s.win.Place(kMainWindow);
}

}  // namespace

TopicEnd ShowTopic(InfoSession& s) {
  if (s.menuKey == "\x1b") return TopicEnd::kMenuClosed;
  PlacePageWindow(s);
  if (s.chosenTopic >= 1 && s.chosenTopic <= kTopicCount) ShowPages(s, s.chosenTopic);
  return TopicEnd::kShown;
}

void ShowOrderingTopic(InfoSession& s) {
  PlacePageWindow(s);
  ShowPages(s, kOrderingTopic);
}

}  // namespace kv
