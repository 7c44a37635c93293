// The terminal face of the stand-in PC, through ncursesw and terminfo for the picture, and
// its own reads of the input for the keys.
#include "pc/host/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include "pc/cp437.h"
#include "pc/sys/clock.h"
#include "pc/sys/terminal_restore.h"
#include "pc/sys/write_all.h"

namespace pc::host {
namespace {

bool Usable(const char* cap) { return cap != nullptr && cap != reinterpret_cast<char*>(-1); }

// A CGA colour number as an ANSI one: red and blue swap places.
short Ansi(int cga) {
  return static_cast<short>((cga & 0x0A) | ((cga & 1) << 2) | ((cga & 4) >> 2));
}

// The PC's own colours, by CGA number, for a terminal that takes RGB values.
constexpr int kPcRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                            0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                            0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// Colour pairs of the 8-colour palette: combination bg*8 + fg, where white on black takes
// pair 0 (painted white on black by assumption) and black on black the pair 7 left free.
short EightPair(int fg, int bg) {
  int index = bg * 8 + fg;
  if (index == 7) return 0;
  if (index == 0) return 7;
  return static_cast<short>(index);
}

// The terminfo keys: the entry's spellings decide before the common ones, but for the
// keypad's corners and centre, which only fill what the common spellings leave unknown.
struct EntryKey {
  const char* cap;
  KeyPress key;
};
// clang-format off
const EntryKey kEntryKeys[] = {
    {"kf1", {0, 59}},   {"kf2", {0, 60}},   {"kf3", {0, 61}},   {"kf4", {0, 62}},
    {"kf5", {0, 63}},   {"kf6", {0, 64}},   {"kf7", {0, 65}},   {"kf8", {0, 66}},
    {"kf9", {0, 67}},   {"kf10", {0, 68}},  {"kf11", {0, 133}}, {"kf12", {0, 134}},
    {"kf13", {0, 84}},  {"kf14", {0, 85}},  {"kf15", {0, 86}},  {"kf16", {0, 87}},
    {"kf17", {0, 88}},  {"kf18", {0, 89}},  {"kf19", {0, 90}},  {"kf20", {0, 91}},
    {"kf21", {0, 92}},  {"kf22", {0, 93}},  {"khome", {0, 71}}, {"kend", {0, 79}},
    {"kcuu1", {0, 72}}, {"kcud1", {0, 80}}, {"kcub1", {0, 75}}, {"kcuf1", {0, 77}},
    {"kpp", {0, 73}},   {"knp", {0, 81}},   {"kich1", {0, 82}}, {"kdch1", {0, 83}},
    {"kcbt", {0, 15}},  {"kent", {13, 0}},  {"kfnd", {0, 71}},  {"kslt", {0, 79}},
};
const EntryKey kEntryKeypadKeys[] = {
    {"ka1", {0, 71}}, {"ka3", {0, 73}}, {"kb2", {0, 76}}, {"kc1", {0, 79}}, {"kc3", {0, 81}},
};
// clang-format on

// How long an ESC waits for the rest of its sequence: ESCDELAY in milliseconds, as curses
// programs read it, or 25 ms.
uint64_t EscapeDelayNs() {
  if (const char* text = std::getenv("ESCDELAY")) {
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0 && ms <= 10000)
      return static_cast<uint64_t>(ms) * 1000000;
  }
  return 25000000;
}

// Whether the locale's character set is UTF-8; the locale is the user's.
bool Utf8Locale() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// The characters of the bytes from 80h on in a one-byte character set; none in another.
std::array<char32_t, 128> UpperHalf() {
  std::array<char32_t, 128> chars{};
  if (MB_CUR_MAX != 1) return chars;
  for (int b = 0x80; b < 0x100; ++b) {
    const char byte = static_cast<char>(b);
    wchar_t wc = 0;
    std::mbstate_t state{};
    if (std::mbrtowc(&wc, &byte, 1, &state) == 1) chars[b - 0x80] = static_cast<char32_t>(wc);
  }
  return chars;
}

void WriteAll(const std::string& bytes) { sys::WriteAll(STDOUT_FILENO, bytes); }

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

// What the display sends when it takes the terminal: the keypad put in its transmit mode,
// so that keys come in the entry's spellings, and every mouse report switched off where the
// entry knows the mouse (a program that crashed may have left one on).
std::string TakeOverBytes() {
  std::string bytes = Padded(tigetstr("smkx"));
  if (Usable(tigetstr("kmous")) || Usable(tigetstr("XM"))) {
    for (const char* mode : {"9", "1000", "1002", "1003", "1005", "1006", "1015"})
      bytes += std::string("\x1b[?") + mode + "l";
  }
  return bytes;
}

// Says why in rows of at most 80 characters broken at blanks, and ends the program.
[[noreturn]] void Refuse(const std::string& text) {
  std::vector<std::string> words;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t blank = std::min(text.find(' ', from), text.size());
    if (blank > from) words.push_back(text.substr(from, blank - from));
    from = blank + 1;
  }
  for (const std::string& row : BreakAtBlanks(words, kColumns))
    std::fprintf(stderr, "%s\n", row.c_str());
  std::exit(kUnusableTerminalStatus);
}

// "Kirvello Lite cannot use this terminal (TERM=...): " and the reason.
[[noreturn]] void RefuseTerminal(const std::string& reason) {
  const char* term = std::getenv("TERM");
  Refuse(std::string("Kirvello Lite cannot use this terminal (TERM=") +
         (term != nullptr ? term : "not set") + "): " + reason);
}

// Refuses, before anything is drawn, an output that is not a terminal, keys that do not come
// from that terminal (its modes are the ones changed and put back), and a terminal that
// cannot place its cursor, on which the screens would be lost.
void RefuseUnusableTerminal() {
  if (!isatty(STDOUT_FILENO))
    Refuse("Kirvello Lite needs a terminal: its standard output is not one.");
  if (!isatty(STDIN_FILENO))
    Refuse("Kirvello Lite needs a terminal: its standard input is not one.");
  struct stat in {
  }, out{};
  if (fstat(STDIN_FILENO, &in) == 0 && fstat(STDOUT_FILENO, &out) == 0 && in.st_rdev != out.st_rdev)
    Refuse("Kirvello Lite needs a terminal: its standard input and output are not the same one.");
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return;  // newterm says why
  char* cup = tigetstr("cup");
  const bool addressable = Usable(cup) && *cup != '\0';
  del_curterm(cur_term);
  if (!addressable) RefuseTerminal("it needs a terminal that can move its cursor.");
}

// --- the terminal's signals: a resize, a suspend from outside, a continue ---

int wakePipe[2] = {-1, -1};
// Something wrote to the wake pipe (a signal, a bell); the pipe is read only then.
std::atomic<bool> wakePending{false};
volatile sig_atomic_t resizePending = 0;
volatile sig_atomic_t suspendPending = 0;
volatile sig_atomic_t continuedPending = 0;
constexpr int kTerminalSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};
struct sigaction previousActions[3];
bool signalsInstalled = false;

void Wake() {
  const char byte = 1;
  wakePending.store(true);
  if (wakePipe[1] >= 0) {
    ssize_t n = write(wakePipe[1], &byte, 1);
    (void)n;
  }
}

void OnTerminalSignal(int sig) {
  const int savedErrno = errno;
  if (sig == SIGWINCH) resizePending = 1;
  if (sig == SIGTSTP) suspendPending = 1;
  if (sig == SIGCONT) continuedPending = 1;
  Wake();
  errno = savedErrno;
}

// Before curses starts, so that it leaves these signals to this program.
void InstallTerminalSignals() {
  if (signalsInstalled) return;
  if (wakePipe[0] < 0 && pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = -1;
  for (int i = 0; i < 3; ++i) {
    struct sigaction action {};
    action.sa_handler = OnTerminalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kTerminalSignals[i], &action, &previousActions[i]);
  }
  signalsInstalled = true;
}

void RemoveTerminalSignals() {
  if (!signalsInstalled) return;
  for (int i = 0; i < 3; ++i) sigaction(kTerminalSignals[i], &previousActions[i], nullptr);
  signalsInstalled = false;
}

// A glyph where only ASCII may be written: the terminal's own line-drawing character (its
// acsc) where it has one below 80h, else the ASCII stand-in.
chtype AsciiCell(uint8_t ch) {
  const AsciiGlyph glyph = Cp437AsciiGlyph(ch);
  if (glyph.lineDrawing != 0) {
    const chtype acs = NCURSES_ACS(glyph.lineDrawing);
    const chtype text = acs & A_CHARTEXT;
    if ((acs & A_ALTCHARSET) && text >= 0x20 && text < 0x7F) return acs;
  }
  return static_cast<unsigned char>(glyph.ascii);
}

}  // namespace

std::string DosOutputText(std::string_view cp437) {
  const bool utf8 = Utf8Locale();
  std::string out;
  for (char c : cp437) {
    const auto b = static_cast<uint8_t>(c);
    if (b == '\r' || b == '\n' || b == '\a' || b == '\b') {
      out += c;
    } else if (utf8) {
      AppendUtf8(out, Cp437ToUnicode(b));
    } else {
      out += Cp437AsciiGlyph(b).ascii;
    }
  }
  return out;
}

std::vector<std::string> BreakAtBlanks(const std::vector<std::string>& words, int width) {
  width = std::max(width, 1);
  std::vector<std::string> rows{""};
  for (std::string word : words) {
    if (!rows.back().empty() && rows.back().size() + 1 + word.size() > static_cast<size_t>(width))
      rows.emplace_back();
    if (!rows.back().empty()) rows.back() += ' ';
    // A word wider than the row is broken where the row ends.
    while (rows.back().size() + word.size() > static_cast<size_t>(width)) {
      const size_t room = static_cast<size_t>(width) - rows.back().size();
      rows.back() += word.substr(0, room);
      word.erase(0, room);
      rows.emplace_back();
    }
    rows.back() += word;
  }
  return rows;
}

std::vector<std::string> TooSmallMessage(int width, int height) {
  width = std::max(width, 1);
  // A size stays on one row: its blanks are no place to break.
  const std::vector<std::string> words = {
      "Kirvello", "Lite",
      "needs",    "a",
      "terminal", "of",
      "at",       "least",
      "80 x 25",  "characters.",
      "This",     "one",
      "is",       std::to_string(width) + " x " + std::to_string(std::max(height, 1)) + ":",
      "please",   "make",
      "it",       "larger."};
  return BreakAtBlanks(words, width);
}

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

Terminal::Terminal(bool mono) : mono_(mono) {}

Terminal::~Terminal() {
  if (screen_ != nullptr && ended_) delscreen(screen_);
  if (waitFd_ >= 0) close(waitFd_);
}

void Terminal::Start() {
  if (started_) return;
  RefuseUnusableTerminal();
  if (tcgetattr(STDIN_FILENO, &shellModes_) == 0) haveShellModes_ = true;
  utf8_ = Utf8Locale();
  InstallTerminalSignals();
  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) RefuseTerminal("it needs a terminal type that terminfo describes.");
  set_term(screen_);
  HoldStandardError();
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // Keys are read here, not by curses: it must neither wait for them nor put off drawing
  // while some are waiting.
  keypad(stdscr, FALSE);
  typeahead(-1);
  SetUpColours();

  KeyDecoder::Settings settings;
  settings.utf8 = utf8_;
  if (!utf8_) settings.upperHalf = UpperHalf();
  settings.escapeDelayNs = EscapeDelayNs();
  const auto addEntryKeys = [](const auto& table, auto& keys) {
    for (const EntryKey& k : table) {
      const char* sequence = tigetstr(k.cap);
      if (Usable(sequence) && (sequence[0] == '\x1b' || static_cast<uint8_t>(sequence[0]) >= 0x80))
        keys.emplace_back(sequence, k.key);
    }
  };
  addEntryKeys(kEntryKeys, settings.entryKeys);
  addEntryKeys(kEntryKeypadKeys, settings.entryKeypadKeys);
  decoder_ = std::make_unique<KeyDecoder>(std::move(settings));
  waitFd_ = epoll_create1(EPOLL_CLOEXEC);
  for (int fd : {static_cast<int>(STDIN_FILENO), wakePipe[0]}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (fd >= 0 && waitFd_ >= 0) epoll_ctl(waitFd_, EPOLL_CTL_ADD, fd, &event);
  }

  // No alternate screen, so that the last picture stays above the shell's prompt: what
  // starting sent (the switch included) goes out now, the switch is undone at once, and
  // neither switch is sent again; the next refresh clears the normal screen.
  wrefresh(stdscr);
  char* enter = tigetstr("smcup");
  char* leave = tigetstr("rmcup");
  if (Usable(enter) && *enter != '\0' && Usable(leave)) WriteAll(Padded(leave) + CursorTo(0, 0));
  WriteAll(TakeOverBytes());
  if (Usable(enter)) *enter = '\0';
  if (Usable(leave)) *leave = '\0';
  clearok(curscr, TRUE);
  started_ = true;
  shadowValid_ = false;
  KeepRestore();
}

void Terminal::KeepRestore() {
  sys::SetTerminalRestore(haveShellModes_ ? &shellModes_ : nullptr, RestoreBytes());
}

void Terminal::SetUpColours() {
  palette_ = Palette::kMono;
  if (mono_ || !has_colors() || start_color() == ERR) return;
  const bool rgb = tigetflag("RGB") > 0 || tigetnum("RGB") > 0 || Usable(tigetstr("RGB"));
  if ((COLORS >= 0x1000000 || (rgb && COLORS > 256)) && COLOR_PAIRS >= 129) {
    palette_ = Palette::kDirect;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) init_extended_pair(1 + bg * 16 + fg, kPcRgb[fg], kPcRgb[bg]);
    }
  } else if (COLORS >= 16 && COLOR_PAIRS >= 129) {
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
  attr_t look = (attr & 0x80) ? A_BLINK : A_NORMAL;
  short pair = 0;
  bool blank = false;
  const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  switch (palette_) {
    case Palette::kDirect:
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
        blank = true;
      } else if ((attr & 0x77) == 0x70) {
        look |= A_REVERSE;
      } else if ((attr & 0x77) == 0x01) {
        look |= A_UNDERLINE;
      }
      if ((attr & 0x77) != 0 && (fg & 8)) look |= A_BOLD;
      break;
  }
  if (!utf8_) {
    const chtype glyph = blank ? chtype{' '} : AsciiCell(ch);
    mvwaddch(stdscr, row, col, glyph | look | COLOR_PAIR(pair));
    return;
  }
  wchar_t glyph[2] = {blank ? L' ' : static_cast<wchar_t>(Cp437ToUnicode(ch)), 0};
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
  const std::vector<std::string> rows = TooSmallMessage(width, height);
  werase(stdscr);
  wattrset(stdscr, A_BOLD);
  for (int i = 0; i < static_cast<int>(rows.size()) && i < height; ++i)
    mvwaddnstr(stdscr, i, 0, rows[i].c_str(), width);
  wattrset(stdscr, A_NORMAL);
  curs_set(0);
  cursorShown_ = 0;
  wrefresh(stdscr);
}

void Terminal::FollowSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
      (size.ws_row != LINES || size.ws_col != COLS))
    resizeterm(size.ws_row, size.ws_col);
  // What the terminal shows in its new size, and where its cursor is, is unknown (tmux
  // brings back lines it had pushed out): the screen is cleared and the cursor homed here,
  // curses told so, and the whole picture drawn again.
  const char* clear = tigetstr("clear");
  WriteAll(Usable(clear) && *clear != '\0' ? Padded(clear) : CursorTo(0, 0));
  mvcur(-1, -1, 0, 0);
  // While the display is suspended curses writes through standard output's buffer, which
  // would otherwise go out only at the program's end, after its last cursor move.
  std::fflush(stdout);
  clearok(curscr, TRUE);
  shadowValid_ = false;
  tooSmallHeight_ = tooSmallWidth_ = 0;
  cursorShown_ = -1;
  cursorRow_ = cursorCol_ = -1;
  KeepRestore();
}

Terminal::Input Terminal::Read(uint64_t nowNs) {
  Input in;
  if (!started_ || ended_) return in;
  char bytes[4096];
  if (wakePipe[0] >= 0 && wakePending.exchange(false)) {
    while (read(wakePipe[0], bytes, sizeof bytes) > 0) {
    }
  }
  if (resizePending) {
    resizePending = 0;
    FollowSize();
    in.resized = true;
  }
  if (continuedPending) {
    // Continued after a stop from outside: the shell may have drawn over the picture.
    continuedPending = 0;
    clearok(curscr, TRUE);
    shadowValid_ = false;
    in.resized = true;
  }
  if (suspendPending) {
    suspendPending = 0;
    in.suspendRequested = true;
  }
  for (;;) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&fd, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (!(fd.revents & POLLIN)) {
      // Hung up with nothing left to read, or no terminal any more.
      in.hangUp = (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      break;
    }
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n > 0) {
      decoder_->Feed(std::string_view(bytes, static_cast<size_t>(n)), nowNs, in.inputs);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // End of file or EIO: a terminal reads so only once it has gone away.
    in.hangUp = true;
    break;
  }
  decoder_->Expire(nowNs, in.inputs);
  return in;
}

std::optional<uint64_t> Terminal::InputDeadline() const {
  if (!decoder_) return std::nullopt;
  return decoder_->Deadline();
}

void Terminal::WakeUp() { Wake(); }

void Terminal::Bell() {
  if (started_ && !ended_) {
    beep();
  } else {
    WriteAll("\a");
  }
}

void Terminal::Suspend() {
  if (!started_ || ended_) return;
  sys::ClearTerminalRestore();
  endwin();
  WriteAll(RestoreBytes());
  if (haveShellModes_) tcsetattr(STDIN_FILENO, TCSADRAIN, &shellModes_);
  // Stopped as the terminal's suspend key stops a job: the whole process group, so that a
  // shell running this program from a script sees the job stop too. Where the group cannot
  // stop (an orphaned one), the signal is dropped and the program goes on at once.
  struct sigaction stop {
  }, saved{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &saved);
  sigset_t tstp, mask;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, &mask);
  kill(0, SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGTSTP, &saved, nullptr);
  suspendPending = 0;
  // Continued: the shell's modes may have changed meanwhile, and so may the size.
  if (tcgetattr(STDIN_FILENO, &shellModes_) == 0) haveShellModes_ = true;
  def_shell_mode();
  reset_prog_mode();
  WriteAll(TakeOverBytes());
  FollowSize();
}

void Terminal::End(int row, int col) {
  if (!started_ || ended_) return;
  ended_ = true;
  sys::ClearTerminalRestore();
  endwin();
  std::fflush(stdout);
  RemoveTerminalSignals();
  WriteAll(CursorTo(std::clamp(row, 1, std::max(LINES, 1)) - 1,
                    std::clamp(col, 1, std::max(COLS, 1)) - 1));
  // What came on standard error meanwhile shows now, below the last screen.
  sys::RestoreStandardErrorNow();
}

void Terminal::HoldStandardError() {
  // Only standard error that would land on the picture: one sent elsewhere stays there.
  struct stat err {
  }, out{};
  if (!isatty(STDERR_FILENO) || fstat(STDERR_FILENO, &err) != 0 ||
      fstat(STDOUT_FILENO, &out) != 0 || err.st_rdev != out.st_rdev)
    return;
  // The pipe's write side never blocks a writer: what does not fit is lost, not waited for.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  fcntl(fds[0], F_SETPIPE_SZ, kHeldStandardErrorBytes);
  const int terminal = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (terminal < 0 || dup2(fds[1], STDERR_FILENO) < 0) {
    if (terminal >= 0) close(terminal);
    close(fds[0]);
    close(fds[1]);
    return;
  }
  close(fds[1]);
  sys::HoldStandardError(terminal, fds[0]);
}

}  // namespace pc::host
