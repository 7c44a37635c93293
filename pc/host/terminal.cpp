// The terminal face of the stand-in PC, through ncursesw and terminfo.
#include "pc/host/terminal.h"

#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include "pc/cp437.h"
#include "pc/sys/exit_handlers.h"

namespace pc::host {
namespace {

bool Usable(const char* cap) { return cap != nullptr && cap != reinterpret_cast<char*>(-1); }

// A CGA colour number as an ANSI one: red and blue swap places.
short Ansi(int cga) {
  return static_cast<short>((cga & 0x0A) | ((cga & 1) << 2) | ((cga & 4) >> 2));
}

// Colour pairs of the 8-colour palette: combination bg*8 + fg, where white on black takes
// pair 0 (painted white on black by assumption) and black on black the pair 7 left free.
short EightPair(int fg, int bg) {
  int index = bg * 8 + fg;
  if (index == 7) return 0;
  if (index == 0) return 7;
  return static_cast<short>(index);
}

// Keypad codes that terminfo decodes, as PC keys.
struct KeyName {
  int curses;
  KeyPress key;
};
// clang-format off
const KeyName kKeys[] = {
    {KEY_HOME, {0, scan::kHome}},   {KEY_A1, {0, scan::kHome}},     {KEY_FIND, {0, scan::kHome}},
    {KEY_UP, {0, scan::kUp}},       {KEY_PPAGE, {0, scan::kPgUp}},  {KEY_A3, {0, scan::kPgUp}},
    {KEY_LEFT, {0, scan::kLeft}},   {KEY_B2, {0, 76}},              {KEY_RIGHT, {0, scan::kRight}},
    {KEY_END, {0, scan::kEnd}},     {KEY_C1, {0, scan::kEnd}},      {KEY_SELECT, {0, scan::kEnd}},
    {KEY_DOWN, {0, scan::kDown}},   {KEY_NPAGE, {0, scan::kPgDn}},  {KEY_C3, {0, scan::kPgDn}},
    {KEY_IC, {0, scan::kIns}},      {KEY_DC, {0, scan::kDel}},      {KEY_ENTER, {13, 0}},
    {KEY_BACKSPACE, {8, 0}},        {KEY_BTAB, {0, 15}},            {KEY_F(11), {0, 133}},
    {KEY_F(12), {0, 134}},
};
// clang-format on

std::optional<KeyPress> FromKeypad(int code) {
  if (code >= KEY_F(1) && code <= KEY_F(10))
    return KeyPress{0, static_cast<uint8_t>(scan::kF1 + (code - KEY_F(1)))};
  // Shifted F1 to F10, as terminals number them.
  if (code >= KEY_F(13) && code <= KEY_F(22))
    return KeyPress{0, static_cast<uint8_t>(84 + (code - KEY_F(13)))};
  for (const KeyName& k : kKeys) {
    if (k.curses == code) return k.key;
  }
  return std::nullopt;
}

std::optional<KeyPress> FromCharacter(wint_t wc) {
  switch (wc) {
    case 0:
      return KeyPress{0, 3};  // Ctrl-@ is an extended key on the PC
    case '\n':
      return KeyPress{13, 0};
    case 127:
      return KeyPress{8, 0};  // the Backspace key
    default:
      break;
  }
  if (wc < 128) return KeyPress{static_cast<uint8_t>(wc), 0};
  uint8_t ch = UnicodeToCp437(static_cast<char32_t>(wc));
  if (ch == '?') return std::nullopt;
  return KeyPress{ch, 0};
}

void EnsureUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

void WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// tputs hands its output to a function of one character; this is where it goes.
std::string* paddedOutput = nullptr;

int AppendToPadded(int c) {
  paddedOutput->push_back(static_cast<char>(c));
  return c;
}

// A terminfo string as the terminal must receive it: tputs turns its padding marks
// ("$<5>") into pad characters, or drops them where the terminal needs none.
std::string Padded(const char* cap) {
  std::string out;
  if (!Usable(cap)) return out;
  paddedOutput = &out;
  tputs(cap, 1, AppendToPadded);
  paddedOutput = nullptr;
  return out;
}

std::string CursorTo(int row, int col) {
  char* cup = tigetstr("cup");
  if (!Usable(cup)) return {};
  return Padded(tiparm(cup, row, col));
}

[[noreturn]] void Refuse(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::exit(kUnusableTerminalStatus);
}

// "Kirvello Lite cannot use this terminal (TERM=...): " and the reason.
[[noreturn]] void RefuseTerminal(const std::string& reason) {
  const char* term = std::getenv("TERM");
  Refuse(std::string("Kirvello Lite cannot use this terminal (TERM=") +
         (term != nullptr ? term : "not set") + "): " + reason);
}

// Refuses, before anything is drawn, an output that is not a terminal and a terminal that
// cannot place its cursor, on which the screens would be lost.
void RefuseUnusableOutput() {
  if (!isatty(STDOUT_FILENO))
    Refuse("Kirvello Lite needs a terminal: its standard output is not one.");
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return;  // newterm says why
  char* cup = tigetstr("cup");
  const bool addressable = Usable(cup) && *cup != '\0';
  del_curterm(cur_term);
  if (!addressable) RefuseTerminal("it needs a terminal that can move its cursor.");
}

}  // namespace

bool Terminal::ColourDisplay() {
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor != nullptr && *noColor != '\0') return false;
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return false;
  int colours = tigetnum("colors");
  int pairs = tigetnum("pairs");
  del_curterm(cur_term);
  return colours >= 8 && pairs >= 64;
}

Terminal::~Terminal() {
  if (screen_ != nullptr && ended_) delscreen(screen_);
}

void Terminal::Start() {
  if (started_) return;
  RefuseUnusableOutput();
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &shellModes_) == 0) haveShellModes_ = true;
  EnsureUtf8Locale();
  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) RefuseTerminal("it needs a terminal type that terminfo describes.");
  set_term(screen_);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  SetUpColours();
  // No alternate screen, so that the last picture stays above the shell's prompt: what
  // starting sent (the switch included) goes out now, the switch is undone at once, and
  // neither switch is sent again; the next refresh clears the normal screen.
  wrefresh(stdscr);
  char* enter = tigetstr("smcup");
  char* leave = tigetstr("rmcup");
  if (Usable(enter) && *enter != '\0' && Usable(leave)) WriteAll(Padded(leave) + CursorTo(0, 0));
  if (Usable(enter)) *enter = '\0';
  if (Usable(leave)) *leave = '\0';
  clearok(curscr, TRUE);
  started_ = true;
  shadowValid_ = false;
  sys::SetTerminalRestore(haveShellModes_ ? &shellModes_ : nullptr, RestoreBytes());
}

void Terminal::SetUpColours() {
  palette_ = Palette::kMono;
  if (mono_ || !has_colors() || start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 129) {
    palette_ = Palette::kSixteen;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg)
        init_pair(static_cast<short>(1 + bg * 16 + fg), Ansi(fg), Ansi(bg));
    }
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    palette_ = Palette::kEight;
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 8; ++fg) {
        short pair = EightPair(fg, bg);
        if (pair != 0) init_pair(pair, Ansi(fg), Ansi(bg));
      }
    }
  }
}

std::string Terminal::RestoreBytes() const {
  std::string bytes;
  for (const char* name : {"sgr0", "op", "cnorm", "rmkx"}) bytes += Padded(tigetstr(name));
  bytes += CursorTo(std::min(kStopRow, std::max(LINES, 1)) - 1, 0);
  return bytes;
}

void Terminal::DrawCell(int row, int col, uint8_t ch, uint8_t attr) {
  wchar_t glyph[2] = {static_cast<wchar_t>(Cp437ToUnicode(ch)), 0};
  attr_t look = (attr & 0x80) ? A_BLINK : A_NORMAL;
  short pair = 0;
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  switch (palette_) {
    case Palette::kSixteen:
      pair = static_cast<short>(1 + bg * 16 + fg);
      break;
    case Palette::kEight:
      if (fg & 8) look |= A_BOLD;
      pair = EightPair(fg & 7, bg);
      break;
    case Palette::kMono:
      // As the monochrome adapter shows its attributes.
      if ((attr & 0x77) == 0) {
        glyph[0] = L' ';
      } else if ((attr & 0x77) == 0x70) {
        look |= A_REVERSE;
      } else if ((attr & 0x77) == 0x01) {
        look |= A_UNDERLINE;
      }
      if ((attr & 0x77) != 0 && (fg & 8)) look |= A_BOLD;
      break;
  }
  cchar_t cell;
  setcchar(&cell, glyph, look, pair, nullptr);
  mvwadd_wch(stdscr, row, col, &cell);
}

void Terminal::Show(const uint8_t* cells, int cursorRow, int cursorCol, bool cursorVisible) {
  if (!started_ || ended_) return;
  int height = 0, width = 0;
  getmaxyx(stdscr, height, width);
  if (height < kRows || width < kColumns) {
    ShowTooSmall(height, width);
    return;
  }
  bool changed = false;
  if (tooSmallHeight_ != 0 || tooSmallWidth_ != 0) {
    tooSmallHeight_ = tooSmallWidth_ = 0;
    werase(stdscr);
    shadowValid_ = false;
    changed = true;
  }
  if (!shadowValid_ || std::memcmp(cells, shadow_.data(), shadow_.size()) != 0) {
    for (int i = 0; i < kRows * kColumns; ++i) {
      uint8_t ch = cells[2 * i], attr = cells[2 * i + 1];
      if (shadowValid_ && ch == shadow_[2 * i] && attr == shadow_[2 * i + 1]) continue;
      DrawCell(i / kColumns, i % kColumns, ch, attr);
    }
    std::memcpy(shadow_.data(), cells, shadow_.size());
    shadowValid_ = true;
    changed = true;
  }
  bool visible = cursorVisible && cursorRow >= 1 && cursorRow <= kRows && cursorCol >= 1 &&
                 cursorCol <= kColumns;
  if (static_cast<int>(visible) != cursorShown_) {
    curs_set(visible ? 1 : 0);
    cursorShown_ = visible;
    changed = true;
  }
  int row = std::clamp(cursorRow, 1, kRows) - 1, col = std::clamp(cursorCol, 1, kColumns) - 1;
  if (row != cursorRow_ || col != cursorCol_) {
    cursorRow_ = row;
    cursorCol_ = col;
    changed = true;
  }
  if (changed) {
    wmove(stdscr, row, col);
    wrefresh(stdscr);
  }
}

void Terminal::ShowTooSmall(int height, int width) {
  height = std::max(height, 1);
  width = std::max(width, 1);
  if (height == tooSmallHeight_ && width == tooSmallWidth_) return;
  tooSmallHeight_ = height;
  tooSmallWidth_ = width;
  shadowValid_ = false;
  cursorRow_ = cursorCol_ = -1;
  std::string text = "Kirvello Lite needs a terminal of at least 80 x 25 characters. This one is " +
                     std::to_string(width) + " x " + std::to_string(height) +
                     ": please make it larger.";
  // Word-wrapped to the width there is.
  std::vector<std::string> rows;
  std::string line, word;
  auto flushWord = [&] {
    if (word.empty()) return;
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
      rows.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    word.clear();
  };
  for (char c : text) {
    if (c == ' ') {
      flushWord();
    } else {
      word += c;
    }
  }
  flushWord();
  if (!line.empty()) rows.push_back(line);
  werase(stdscr);
  wattrset(stdscr, A_BOLD);
  for (int i = 0; i < static_cast<int>(rows.size()) && i < height; ++i)
    mvwaddnstr(stdscr, i, 0, rows[i].c_str(), width);
  wattrset(stdscr, A_NORMAL);
  curs_set(0);
  cursorShown_ = 0;
  wrefresh(stdscr);
}

Terminal::InputEvents Terminal::Read(std::deque<KeyPress>& keys) {
  InputEvents events;
  if (!started_ || ended_) return events;
  wint_t wc = 0;
  int got;
  while ((got = wget_wch(stdscr, &wc)) != ERR) {
    if (got == KEY_CODE_YES) {
      if (static_cast<int>(wc) == KEY_RESIZE) {
        events.resized = true;
        shadowValid_ = false;
        tooSmallHeight_ = tooSmallWidth_ = 0;
        clearok(curscr, TRUE);
        sys::SetTerminalRestore(haveShellModes_ ? &shellModes_ : nullptr, RestoreBytes());
        continue;
      }
      if (auto key = FromKeypad(static_cast<int>(wc))) keys.push_back(*key);
      continue;
    }
    if (wc == 3) {
      events.interrupt = true;
      return events;
    }
    if (auto key = FromCharacter(wc)) keys.push_back(*key);
  }
  return events;
}

void Terminal::Bell() {
  if (started_ && !ended_) {
    beep();
  } else {
    WriteAll("\a");
  }
}

void Terminal::End(int row, int col) {
  if (!started_ || ended_) return;
  ended_ = true;
  sys::ClearTerminalRestore();
  endwin();
  WriteAll(CursorTo(std::clamp(row, 1, std::max(LINES, 1)) - 1,
                    std::clamp(col, 1, std::max(COLS, 1)) - 1));
}

}  // namespace pc::host
