// The information menu (topic table, highlight bar, hot letters) and the F3 ordering trap.
#include "frontend/info/info_menu.h"

#include <string>

#include "frontend/info/topics.h"
#include "frontend/screen/window_kit.h"

namespace kv {

namespace {

// The menu's size, also written out as a bare 12 in MenuStep and InfoMenu, which must change with
// it. A shorter list in either table still compiles but leaves null texts, and a thirteenth item
// would fall on row 20, where kBottomLine stands.
constexpr int kItems = 12;

struct Topic {
  const char* title;  // as the bar shows it, blanks included
  int hotColumn;      // the hot letter is character hotColumn - 20, at column hotColumn + 2
  const char* key;
};
constexpr Topic kTopics[kItems] = {
    {" Why Test PC's? ", 22, "W"},
    {" Why Use MIPS Tests? ", 23, "H"},
    {" The VELO*16 and VELO*32 Tests", 22, "T"},
    {" About Kirvello Lite ", 22, "A"},
    {" Comparison: Kirvello, SI and SPEED ", 22, "C"},
    {" About Kirvello and Kirvello Plus ", 23, "B"},
    {" Comparison: Kirvello Products ", 23, "O"},
    {" The Fastest PC's ", 24, "E"},
    {" Sample Kirvello Database ", 22, "S"},
    {" Orders, Upgrades and OEM Licenses ", 23, "R"},
    {" Kirvello Lite License Information ", 23, "I"},
    {" Acknowledgments ", 24, "K"},
};

struct PlacedText {
  int row;
  int col;
  const char* text;
};

// The rows as the whole menu is drawn; item 12 reads differently from its title here.
constexpr PlacedText kMenuRows[kItems] = {
    {8, 24, "Why Test PC's?"},
    {9, 24, "Why Use MIPS Tests?"},
    {10, 24, "The VELO*16 and VELO*32 Tests"},
    {11, 24, "About Kirvello Lite"},
    {12, 24, "Comparison: Kirvello, SI and SPEED"},
    {13, 24, "About Kirvello and Kirvello Plus"},
    {14, 24, "Comparison: Kirvello Products"},
    {15, 24, "The Fastest PC's"},
    {16, 24, "Sample Kirvello Database"},
    {17, 24, "Orders, Upgrades and OEM Licenses"},
    {18, 24, "Kirvello Lite License Information"},
    {19, 24, "Acknowledgements"},
};
constexpr PlacedText kHeading = {6, 32, "Information Menu"};
constexpr PlacedText kBottomLine = {20, 22, " Press Enter to step through; Esc=exit"};

// The bar's first column and width.
constexpr int kBarColumn = 23;
// The longest title, item 5, fills these 36 cells exactly; RedrawItem pads but never cuts, so a
// longer one would run past column 58.
constexpr int kBarWidth = 36;

struct ColourPair {
  int fg;
  int bg;
};
struct MenuColours {
  ColourPair body, heading, rowText, rowHot, barText, barHot;
};
constexpr MenuColours kColourDisplay = {{11, 1}, {15, 1}, {11, 1}, {14, 1}, {11, 0}, {14, 0}};
// Without colours to tell them apart, the hot letter is marked by reversing the pair of the text
// around it, on plain rows and under the bar alike.
constexpr MenuColours kMonoDisplay = {{0, 7}, {0, 7}, {0, 7}, {7, 0}, {7, 0}, {0, 7}};

const MenuColours& Colours(const InfoSession& s) {
  return s.monoDisplay ? kMonoDisplay : kColourDisplay;
}

void SetColour(Console& con, ColourPair c) { con.Color(c.fg, c.bg); }

// Items count from 1, so they take rows 8 to 19; kMenuRows must give the same rows, or the bar
// would land beside its text.
int ItemRow(int item) { return 7 + item; }

// Redraws item's row from its title: the text before the hot letter, the hot letter, and
// the rest filled with blanks to the bar's width.
void RedrawItem(InfoSession& s, int item, ColourPair text, ColourPair hot) {
  // Session state starts with item 0, which stands for no row and is passed over here.
  if (item < 1 || item > kItems) return;
  Console& con = s.console;
  const Topic& t = kTopics[item - 1];
  const std::string title = t.title;
  const int h = t.hotColumn;
  const int row = ItemRow(item);
  // Item 8 has h = 24: " Th" goes to columns 23 to 25, the hot "e" to column 26, and the rest,
  // padded to 32 cells, to columns 27 to 58. An h below 21 would wrap round in the casts below and
  // make substr throw.
  if (h > 21) {
    SetColour(con, text);
    con.PrintAt(row, kBarColumn, title.substr(0, static_cast<size_t>(h - 21)));
  }
  SetColour(con, hot);
  con.PrintAt(row, h + 2, title.substr(static_cast<size_t>(h - 21), 1));
  std::string rest = title.substr(static_cast<size_t>(h - 20));
  const size_t restWidth = static_cast<size_t>(kBarWidth - (h - 20));
  if (rest.size() < restWidth) rest.append(restWidth - rest.size(), ' ');
  SetColour(con, text);
  con.PrintAt(row, h + 3, rest);
}

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

void DrawMenu(InfoSession& s) {
  Console& con = s.console;
  const MenuColours& c = Colours(s);
  s.win = WindowAt(kMainWindow, c.body.fg, c.body.bg, FrameDouble);
  DrawWindow(s, false);

  s.win.fg = c.heading.fg;
  s.win.bg = c.heading.bg;
  SetColour(con, c.heading);
  con.PrintAt(kHeading.row, kHeading.col, kHeading.text);

  for (int i = 1; i <= kItems; ++i) {
    const PlacedText& r = kMenuRows[i - 1];
    // Menu rows start at column 24, without the title's leading blank, so the letter's index
    // differs from RedrawItem's: for item 2 it is column 25, index 1, the "h" of "Why".
    const int hotCol = kTopics[i - 1].hotColumn + 2;
    SetColour(con, c.rowText);
    con.PrintAt(r.row, r.col, r.text);
    SetColour(con, c.rowHot);
    con.PrintAt(r.row, hotCol, std::string(1, r.text[hotCol - r.col]));
  }

  SetColour(con, c.heading);
  con.PrintAt(kBottomLine.row, kBottomLine.col, kBottomLine.text);
}

void MenuStep(InfoSession& s) {
  Console& con = s.console;
  const MenuColours& c = Colours(s);
  // The old row goes first because both items can be the same, as after Home on item 1; the bar
  // drawn last then stays visible.
  RedrawItem(s, s.previousItem, c.rowText, c.rowHot);
  RedrawItem(s, s.currentItem, c.barText, c.barHot);

  std::string key;
  while ((key = con.Inkey()).empty()) {
  }
  s.menuKey = key;

  // An extended key arrives as a zero character followed by its scan code. Being two characters
  // long, it can never equal a one-letter key in the search below.
  if (s.menuKey[0] == '\0' && s.menuKey.size() > 1) {
    const auto scan = static_cast<uint8_t>(s.menuKey[1]);
    if ((scan == pc::scan::kDown && s.currentItem == 12) || scan == pc::scan::kHome) {
      s.previousItem = s.currentItem;
      s.currentItem = 1;
    } else if (scan == pc::scan::kDown) {
      s.previousItem = s.currentItem;
      s.currentItem = s.currentItem + 1;
    } else if ((scan == pc::scan::kUp && s.currentItem == 1) || scan == pc::scan::kEnd) {
      s.previousItem = s.currentItem;
      s.currentItem = 12;
    } else if (scan == pc::scan::kUp) {
      s.previousItem = s.currentItem;
      s.currentItem = s.currentItem - 1;
    }
  }

  if (s.menuKey[0] == '\r') {
    s.chosenTopic = s.currentItem;
  } else {
    // Esc also comes this way, matches no letter and leaves chosenTopic at its earlier value.
    const std::string upper = UpperCase(s.menuKey);
    for (int i = 1; i <= kItems; ++i) {
      if (upper == kTopics[i - 1].key) {
        s.chosenTopic = i;
        s.hotLetterPressed = true;
        break;
      }
    }
  }

  // The bar is not redrawn here, but InfoMenu counts on from this item: "E" chooses 8, and the
  // next menu opens with the bar on 9.
  if (s.hotLetterPressed) s.currentItem = s.chosenTopic;
}

void InfoMenu(InfoSession& s) {
  s.previousItem = 2;
  s.currentItem = 1;
  TopicEnd topic;
  do {
    // Left set from the last round, this would end the inner loop after any single key, an arrow
    // included.
    s.hotLetterPressed = false;
    DrawMenu(s);
    do {
      MenuStep(s);
    } while (s.menuKey != "\x1b" && s.menuKey != "\r" && !s.hotLetterPressed);
    // Called after Esc as well; only its kMenuClosed result ends the menu.
    topic = ShowTopic(s);
    // Repeated Enter walks through the topics and stays on item 12, without wrapping to the first.
    if (s.currentItem < 12) s.currentItem = s.currentItem + 1;
  } while (topic != TopicEnd::kMenuClosed);
}

TrapEnd OrderingTrap(InfoSession& s) {
  KeyTraps& traps = s.console.Traps();
  // Traps stay off until the saved area is back, so that no trapped key can interrupt the pages or
  // start a second save. EnableAll then turns on every trap, whatever was enabled before.
  traps.DisableAll();
  SaveArea(s, kMainWindow);
  ShowOrderingTopic(s);
  RestoreArea(s, kMainWindow);
  traps.EnableAll();
  return TrapEnd::kPagesShown;
}

}  // namespace kv
