// The title screen: display type, the command-line options, the logo page with its F1 help
// and the product-family page.
#include "frontend/info/title.h"

#include <string>

#include "frontend/screen/window_kit.h"
#include "pc/cp437.h"
#include "pc/version.h"

namespace kv {

namespace {

struct PlacedText {
  int row;
  int col;
  int fg;
  int bg;
  const char* text;
};

// The logo, one entry per screen row: '#' a full block, '^' an upper-half block, '_' a
// lower-half block, blanks and the letters of the trademark mark as they stand.
struct LogoRow {
  int row;
  int col;
  const char* cells;
};
// clang-format off
constexpr LogoRow kLogo[] = {
    { 6, 25, "#  # _                 # #        "},
    { 7, 25, "# #  _ _ __ _   _  __  # #  __  TM"},
    { 8, 25, "##   # #^   #   # #__# # # #  #   "},
    { 9, 25, "# #  # #     # #  #    # # #  #   "},
    {10, 25, "#  # # #      #   ^__^ # # ^__^   "},
    {11, 25, "                 #    ^  #        "},
    {12, 25, "                 #    # ^#^ _^^_  "},
    {13, 25, "                 #    #  #  #^^^  "},
    {14, 25, "                 #___ #  #_ ^__^  "},
};
// clang-format on
constexpr int kLogoColumns = 34;

constexpr bool LogoRowsAreFull() {
  for (const LogoRow& r : kLogo) {
    int n = 0;
    while (r.cells[n] != 0) ++n;
    if (n != kLogoColumns) return false;
  }
  return true;
}
static_assert(LogoRowsAreFull(), "every logo row covers all 34 columns");

constexpr uint8_t LogoCell(char c) {
  switch (c) {
    case '#':
      return pc::glyph::kFullBlock;
    case '^':
      return pc::glyph::kUpperHalfBlock;
    case '_':
      return pc::glyph::kLowerHalfBlock;
    default:
      return static_cast<uint8_t>(c);
  }
}

constexpr const char* kVersionText = "Kirvello Lite version " KV_VERSION;

// Row 15: a rule of 23 line characters, then the edition.
constexpr int kRuleRow = 15, kRuleCol = 23, kRuleLength = 23;
constexpr const char* kEditionText = " V1.0 for DOS";

constexpr PlacedText kFirstPage[] = {
    {16, 24, 11, 0, "The 32-bit MIPS test for IBM and"},
    {17, 24, 11, 0, "compatible personal computers."},
    {18, 24, 15, 0, "Copyright (C) Kirvello Software."},
    {19, 24, 15, 0, "Free software: the MIT License."},
};

constexpr PlacedText kHelpLegend[] = {
    {20, 23, 14, 0, " F1 "},
    {20, 27, 11, 0, "for help or any key to continue "},
};

constexpr PlacedText kSecondPage[] = {
    {8, 32, 14, 1, "Kirvello Lite (tm)"},
    {10, 34, 14, 1, "Kirvello (tm)"},
    {12, 32, 14, 1, "Kirvello Plus (tm)"},
    {15, 25, 15, 1, "Reliable performance testing"},
    {16, 25, 15, 1, "products for PC buyers, dealers,"},
    {17, 25, 15, 1, "manufacturers and end-users from"},
    {18, 25, 15, 1, "Kirvello Software."},
};

template <size_t N>
void PrintTexts(Console& con, const PlacedText (&texts)[N]) {
  for (const PlacedText& t : texts) {
    con.Color(t.fg, t.bg);
    con.PrintAt(t.row, t.col, t.text);
  }
}

// The first character of the command tail that is not a blank or a tab, upper-cased; 0 for
// none.
char OptionCharacter(const std::string& tail) {
  size_t at = tail.find_first_not_of(" \t");
  if (at == std::string::npos) return 0;
  char c = tail[at];
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void TitleWindow(InfoSession& s, int fg, int bg, bool exitHint) {
  s.win = WindowAt(kMainWindow, fg, bg, FrameDouble);
  DrawWindow(s, exitHint);
}

void DrawLogo(Console& con) {
  con.Color(12, 0);
  bool first = true;
  for (const LogoRow& r : kLogo) {
    for (int i = 0; i < kLogoColumns; ++i) {
      con.Locate(r.row, r.col + i);
      if (first) {
        con.ShowCursor(false);
        first = false;
      }
      con.Print(std::string(1, static_cast<char>(LogoCell(r.cells[i]))));
    }
  }
}

}  // namespace

CommandOption TakeCommandOption(InfoSession& s) {
  Console& con = s.console;
  s.monoDisplay = con.MonoMode();
  switch (OptionCharacter(con.CommandTail())) {
    case 'T':
      con.Cls();
      s.autoContinue = true;
      return CommandOption::kTests;
    case 'V':
      con.PrintDos(kVersionText);
      return CommandOption::kVersion;
    default:
      return CommandOption::kNone;
  }
}

TitleEnd ShowTitle(InfoSession& s) {
  Console& con = s.console;
  con.Cls();
  if (!s.monoDisplay) {
    // Compose the first page on page 0 while a blank page 1 is shown.
    con.SetPages(1, 0);
    con.Cls();
    con.SetPages(0, 1);
  }
  con.Cls();

  TitleWindow(s, 15, 0, false);
  DrawLogo(con);
  con.Color(15, 0);
  con.PrintRepeat(kRuleRow, kRuleCol, pc::glyph::kSingleHorizontal, kRuleLength);
  con.Print(kEditionText);
  PrintTexts(con, kFirstPage);
  if (!s.monoDisplay) con.SetPages(0, 0);
  PrintTexts(con, kHelpLegend);

  KeyTraps& traps = con.Traps();
  traps.Enable(TrapKey::kF1);
  const WaitEnd firstPage = WaitKey(s);
  traps.Disable(TrapKey::kF1);
  if (firstPage == WaitEnd::kQuit) return TitleEnd::kQuit;

  con.Color(15, 0);
  con.Cls();
  TitleWindow(s, 11, 1, true);
  PrintTexts(con, kSecondPage);
  return WaitKey(s) == WaitEnd::kQuit ? TitleEnd::kQuit : TitleEnd::kPagesSeen;
}

}  // namespace kv
