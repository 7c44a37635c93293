// The demonstration sequences of topic 6: the pictures of the Kirvello and Kirvello Plus
// displays, composed on display page 1 and shown at once, with their analysis boxes; a
// notice in their place on a monochrome display.
#include <span>

#include "frontend/info/demo_pictures.h"
#include "frontend/info/topics.h"
#include "frontend/screen/window_kit.h"

namespace kv {

namespace {

void Draw(InfoSession& s, std::span<const demo::Item> items) {
  Console& con = s.console;
  for (const demo::Item& item : items) {
    con.Color(item.fg, item.bg);
    switch (item.kind) {
      case demo::Item::Kind::kText:
        con.PrintAt(item.row, item.col, item.text);
        break;
      case demo::Item::Kind::kAcross:
        con.PrintRepeat(item.row, item.col, item.ch, item.count);
        break;
      case demo::Item::Kind::kDown:
        for (int i = 0; i < item.count; ++i) con.PrintRepeat(item.row + i, item.col, item.ch, 1);
        break;
    }
  }
}

// The window's place and colours; the frame stays what it was.
void SetWindow(InfoSession& s, const demo::Window& w) {
  s.win.Place(w.area);
  s.win.fg = w.fg;
  s.win.bg = w.bg;
}

// The notice in the page window in force; true when Esc ended its wait.
bool MonoNotice(InfoSession& s) {
  DrawWindow(s, true);
  Draw(s, demo::kMonoNotice);
  return WaitKey(s) == WaitEnd::kQuit;
}

// Page 1 becomes the drawing page, out of sight, and is cleared.
void ComposeOnPageOne(InfoSession& s) {
  s.console.SetPages(1, 0);
  s.console.Cls();
}

// Shows the finished page 1 and waits; true when Esc ended the wait.
bool ShowPageOneAndWait(InfoSession& s) {
  s.console.SetPages(1, 1);
  return WaitKey(s) == WaitEnd::kQuit;
}

void BackToPageZero(InfoSession& s) { s.console.SetPages(0, 0); }

}  // namespace

DemoEnd DemonstrationA(InfoSession& s) {
  if (s.monoDisplay) return MonoNotice(s) ? DemoEnd::kLeaveTopic : DemoEnd::kReturnToTopic;

  ComposeOnPageOne(s);
  SetWindow(s, demo::kScreenA);  // the frame stays the page window's double one
  DrawWindow(s, false);
  Draw(s, demo::kPictureA);
  if (ShowPageOneAndWait(s)) {
    BackToPageZero(s);
    return DemoEnd::kLeaveTopic;
  }

  SetWindow(s, demo::kAnalysisA);
  s.win.frame = FrameSingle;
  DrawWindow(s, false);
  Draw(s, demo::kAnalysisTextA);
  const WaitEnd analysisWait = WaitKey(s);
  s.console.Color(15, 0);
  s.console.Cls();
  BackToPageZero(s);
  if (analysisWait == WaitEnd::kQuit) return DemoEnd::kLeaveTopic;

  SetWindow(s, demo::kPageWindow);
  s.win.frame = FrameDouble;
  return DemoEnd::kReturnToTopic;
}

// Demonstration B ends the topic on every way out.
DemoEnd DemonstrationB(InfoSession& s) {
  if (s.monoDisplay) {
    MonoNotice(s);
    return DemoEnd::kLeaveTopic;
  }

  ComposeOnPageOne(s);
  SetWindow(s, demo::kScreenB);
  s.win.frame = FrameNone;
  DrawWindow(s, false);
  Draw(s, demo::kPictureB);
  if (ShowPageOneAndWait(s)) {
    s.console.Cls();
    BackToPageZero(s);
    return DemoEnd::kLeaveTopic;
  }

  Draw(s, demo::kAnalysisKeysB);
  SetWindow(s, demo::kAnalysisB);
  s.win.frame = FrameSingle;
  DrawWindow(s, false);
  Draw(s, demo::kAnalysisTextB);
  WaitKey(s);
  s.console.Cls();
  BackToPageZero(s);
  s.console.Color(15, 0);
  s.console.Cls();
  return DemoEnd::kLeaveTopic;
}

}  // namespace kv
