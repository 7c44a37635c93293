// ShowTopic: the pages of one topic of the information menu, or of the ordering topic after
// F3, with the two demonstration sequences of topic 6.
#include "frontend/info/topics.h"

#include <cmath>

#include "frontend/info/topic_pages.h"
#include "frontend/screen/window_kit.h"

namespace kv {

namespace {

constexpr int kOrderingTopic = 10;
constexpr int kDemoTopic = 6;
constexpr int kDemoAAfterPage = 2;
constexpr int kDemoBAfterPage = 5;

void DrawPage(Session& s, int topic, int page) {
  const float exitHint = 1;
  DrawWindow(s, exitHint);
  const int bg = RoundToInt(s.win.bg);
  for (const PagePiece& piece : TopicPage(topic, page)) {
    s.console.Color(piece.fg, bg);
    s.console.PrintAt(piece.row, piece.col, piece.text);
  }
}

void ShowPages(Session& s, int topic) {
  const TopicColours colours = TopicWindowColours(topic);
  s.win.fg = static_cast<float>(colours.fg);
  s.win.bg = static_cast<float>(colours.bg);
  const int pages = TopicPageCount(topic);
  for (int page = 1; page <= pages; ++page) {
    DrawPage(s, topic, page);
    WaitKey(s);
    const bool demoA = topic == kDemoTopic && page == kDemoAAfterPage;
    const bool demoB = topic == kDemoTopic && page == kDemoBAfterPage;
    // The last page ends the topic whatever the key, unless a demonstration follows it.
    if ((page < pages || demoB) && s.quitRequested == 1.0f) return;
    if (demoA && DemonstrationA(s) == DemoEnd::kLeaveTopic) return;
    if (demoB) {
      DemonstrationB(s);
      return;
    }
  }
}

}  // namespace

void ShowTopic(Session& s) {
  s.menuClosed = 0;
  if (s.menuKey == "\x1b") {
    s.menuClosed = 1;
    return;
  }
  s.win.frame = s.FrameDouble;
  s.win.top = 5;
  s.win.bottom = 20;
  s.win.left = 21;
  s.win.right = 60;
  if (s.orderingRequested == 1) {
    s.orderingRequested = 0;
    ShowPages(s, kOrderingTopic);
    return;
  }
  const float topic = s.chosenTopic;
  if (topic >= 1 && topic <= kTopicCount && std::floor(topic) == topic)
    ShowPages(s, static_cast<int>(topic));
}

}  // namespace kv
