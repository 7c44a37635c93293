// The tmux harness: a private server per test, commands run without a shell in between,
// and the pane read back as text and as PC attributes.
#include "tests/terminal/tmux_harness.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/child/child_process.h"
#include "tests/support/fixture.h"

namespace kvterm {
namespace {

struct Output {
  int status = -1;
  std::string text;
};

// Runs a program found on PATH with its output captured; no shell parses the arguments.
Output Execute(const std::vector<std::string>& args) {
  kvchild::Command command;
  // Every element stays one argument, blanks and quotes included: a lone ";" reaches tmux as its
  // command separator, and the long shell line built in Start arrives whole.
  command.argv = args;
  command.err = kvchild::Stream::Null();
  command.timeoutSeconds = 60;
  const kvchild::Ended ended = kvchild::Run(command);
  return {ended.status, ended.out};
}

// Takes blanks and line ends off the end alone; leading blanks stay, since they place a row's text
// in its columns.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// Blank rows inside the text are kept, so row n is always lines[n - 1]. The line end after the
// last row adds no further entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// An ANSI colour number as the CGA colour number, and back: red and blue swap places.
int Cga(int ansi) { return (ansi & 0x0A) | ((ansi & 1) << 2) | ((ansi & 4) >> 2); }
// Swapping bits 0 and 2 twice restores the number, so one function serves both ways: ANSI 9 gives
// 8 | 4 = 12, and 12 gives 8 | 1 = 9. Bits 1 and 3 (0x0A) stay where they are.
int Ansi(int cga) { return Cga(cga); }

// The PC's own colours as RGB values, by CGA number.
constexpr int kPcRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                            0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                            0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// Shared by all Tmux objects of the process. Together with the process id it keeps server names
// apart, both within one test program and between programs running side by side.
std::atomic<int> serverCount{0};

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The condition is looked at before the clock, so it gets at least one look even with a
    // timeout of 0, and one that came true during the last sleep still counts.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string WaitForFile(const std::string& path, int timeoutMs) {
  std::string content;
  WaitUntil(
      [&] {
        content = ReadFile(path);
        return !content.empty();
      },
      timeoutMs);
  return content;
}

const std::vector<std::string> kAllPrograms = {"kvlite", "kv1.exe", "kv2.exe", "kv34.exe"};

std::string TakesItsTime(const std::string& rate) {
  // The script's first argument is the loop count: 3514000 loops at a rate of 1757000.000000 sleep
  // 2.000000 seconds. The closing line end lets the next command follow directly.
  return "sleep \"$(awk -v n=\"$1\" -v r=\"" + rate + "\" 'BEGIN { printf \"%.6f\", n / r }')\"\n";
}

std::string StandInScript(const std::string& rate, const std::string& before) {
  // before is put in as it stands, so it has to end with its own line end. The record is written
  // after the wait, and its name is in single quotes because the shell would otherwise expand $$
  // and act on &&. rate is also printf's format, so it must hold no percent sign.
  return "#!/bin/sh\n" + before + TakesItsTime(rate) + "printf " + rate + " > 'kv&&vvvq.$$$'\n";
}

void WriteStandIns(const std::string& dir, bool hold) {
  // The count is logged before any hold or wait, so runs.log already shows a pass that is still
  // running. dir stands in single quotes in the script and must not contain one.
  std::string script = "#!/bin/sh\necho \"$1\" >> '" + dir + "/runs.log'\n";
  if (hold) {
    // Waiting for a sleep, the stand-in stands in one wait that a stop signal stops at once
    // (a loop of short sleeps would spend its time starting them).
    // Once released (dir/go), no pass holds; one that looks just then ends its own sleep.
    const std::string go = "'" + dir + "/go'";
    script += "if [ \"$1\" -gt 1000000 ] && [ ! -e " + go +
              " ]; then\n  sleep 300 &\n  echo \"$$ $!\" >> '" + dir + "/held'\n  [ -e " + go +
              " ] && kill $!\n  wait $!\nfi\n";
  }
  script += TakesItsTime("1757000.000000") + "printf 1757000.000000 > 'KV&&VVVQ.$$$'\n";
  for (const char* program : {"kv1.exe", "kv2.exe", "kv34.exe"})
    WriteFile(dir + "/" + program, script, /*executable=*/true);
}

namespace {

// The lines of dir/held: a held stand-in's process id and its sleep's.
std::vector<std::pair<int, int>> Held(const std::string& dir) {
  std::vector<std::pair<int, int>> held;
  std::istringstream lines(ReadFile(dir + "/held"));
  for (std::string line; std::getline(lines, line);) {
    // A line that does not yield two numbers is passed over, and a missing dir/held gives an empty
    // list.
    std::istringstream ids(line);
    int standIn = 0, sleep = 0;
    if (ids >> standIn >> sleep) held.emplace_back(standIn, sleep);
  }
  return held;
}

}  // namespace

std::vector<int> WaitForHeld(const std::string& dir, size_t count, int timeoutMs) {
  std::vector<int> pids;
  WaitUntil(
      [&] {
        pids.clear();
        for (const auto& [standIn, sleep] : Held(dir)) pids.push_back(standIn);
        return pids.size() >= count;
      },
      timeoutMs);
  return pids;
}

void Release(const std::string& dir) {
  WriteFile(dir + "/go", "");
  // Ids of 1 and below are left out because kill gives them other meanings: 0 signals the caller's
  // own process group, and -1 every process it may signal.
  for (const auto& [standIn, sleep] : Held(dir))
    if (sleep > 1) kill(sleep, SIGTERM);
}

const std::regex kBothRatings(R"(This System +([0-9][0-9.E+]*) +([0-9][0-9.E+]*))");

bool WaitForRatings(Tmux& t, int timeoutMs) {
  bool rated = false;
  WaitUntil(
      [&] {
        rated = std::regex_search(t.Row(10), kBothRatings);
        return rated || t.Exited() || t.Capture().find("Error Message") != std::string::npos;
      },
      timeoutMs);
  // Not WaitUntil's result, which is also true when the wait ended because kvlite exited or showed
  // an error.
  return rated;
}

bool TmuxAvailable() {
  // tmux is tried once per process, and later calls reuse the answer.
  static const bool available = Execute({"tmux", "-V"}).status == 0;
  return available;
}

std::string ScratchDir(const std::string& name) {
  std::string test = "no-test";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
    test = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized tests have slashes in their names, which would make nested folders:
  // "Ends/PaddedTerminalTest" becomes "Ends-PaddedTerminalTest".
  for (char& c : test) c = c == '/' ? '-' : c;
  std::filesystem::path dir = std::filesystem::path(KV_TERMINAL_SCRATCH_DIR) / test / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

void CopyFromBin(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::filesystem::copy_file(std::filesystem::path(KV_BIN_DIR) / name,
                               std::filesystem::path(dir) / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

void WriteFile(const std::string& path, const std::string& content, bool executable) {
  {
    // The inner block closes the stream, so the content is completely written before the mode is
    // set and before a caller runs the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  if (executable) chmod(path.c_str(), 0755);
}

std::vector<std::vector<PaneCell>> ParseEscapes(const std::string& captured) {
  std::vector<std::vector<PaneCell>> rows(1);
  // Colours are kept as ANSI numbers: -1 is the terminal's default, 0 to 15 are the PC's colours,
  // and from 16 on attr falls back to the default. The state carries over from row to row, as
  // nothing resets it at a line end.
  int fg = -1, bg = -1;
  bool bold = false, blink = false, reverse = false;
  auto attr = [&] {
    int f = fg < 0 ? 7 : (fg < 16 ? Cga(fg) : 7);
    int b = bg < 0 ? 0 : (bg < 16 ? Cga(bg) : 0);
    // Bold is applied before the swap for reverse. Bold 33 on 44 gives f = 6 + 8 = 14 and b = 1,
    // so 1Eh; bold reverse on default colours gives f = 0 and b = 15, whose top bit the mask
    // drops, so 70h.
    if (bold && f < 8) f += 8;
    if (reverse) std::swap(f, b);
    return (blink ? 0x80 : 0) | ((b & 7) << 4) | (f & 15);
  };
  for (size_t i = 0; i < captured.size();) {
    unsigned char c = static_cast<unsigned char>(captured[i]);
    if (c == 0x1B && i + 1 < captured.size() && captured[i + 1] == '[') {
      size_t end = captured.find_first_of("ABCDEFGHJKSTfmhlsu", i + 2);
      if (end == std::string::npos) break;
      if (captured[end] == 'm') {
        std::vector<int> params;
        std::string body = captured.substr(i + 2, end - i - 2);
        std::istringstream in(body);
        std::string p;
        while (std::getline(in, p, ';')) params.push_back(p.empty() ? 0 : std::stoi(p));
        // "ESC[m" has no parameters and means the same as "ESC[0m", a full reset.
        if (params.empty()) params.push_back(0);
        for (size_t k = 0; k < params.size(); ++k) {
          int v = params[k];
          if (v == 0) {
            fg = bg = -1;
            bold = blink = reverse = false;
          } else if (v == 1) {
            bold = true;
          } else if (v == 5) {
            blink = true;
          } else if (v == 7) {
            reverse = true;
          } else if (v == 22) {
            bold = false;
          } else if (v == 25) {
            blink = false;
          } else if (v == 27) {
            reverse = false;
          } else if (v >= 30 && v <= 37) {
            fg = v - 30;
          } else if (v == 39) {
            fg = -1;
          } else if (v >= 40 && v <= 47) {
            bg = v - 40;
          } else if (v == 49) {
            bg = -1;
          } else if (v >= 90 && v <= 97) {
            fg = v - 90 + 8;
          } else if (v >= 100 && v <= 107) {
            bg = v - 100 + 8;
          } else if ((v == 38 || v == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            (v == 38 ? fg : bg) = params[k + 2];
            // Steps over the colour's own parameters; otherwise the 5 in 38;5;n would be taken for
            // blink.
            k += 2;
          } else if ((v == 38 || v == 48) && k + 4 < params.size() && params[k + 1] == 2) {
            // A colour as RGB: the PC colour of those values, or none of the 16.
            const int rgb = (params[k + 2] << 16) | (params[k + 3] << 8) | params[k + 4];
            // 16 stands for no match. 255;85;85 is FF5555h, CGA 12, stored as ANSI 9, which attr
            // turns back into 12.
            int colour = 16;
            for (int c = 0; c < 16; ++c)
              if (kPcRgb[c] == rgb) colour = c;
            (v == 38 ? fg : bg) = colour < 16 ? Ansi(colour) : 16;
            k += 4;
          }
        }
      }
      i = end + 1;
      continue;
    }
    if (c == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    // The lead byte tells the length of the UTF-8 character, and each character takes one cell, so
    // column c is cell c - 1.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    rows.back().push_back({captured.substr(i, len), attr()});
    i += len;
  }
  // The line end after the last row has opened one row too many.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

Tmux::Tmux(int columns, int rows) : columns_(columns), rows_(rows) {
  server_ = "kvterm-" + std::to_string(getpid()) + "-" + std::to_string(serverCount++);
}

Tmux::~Tmux() {
  if (!started_) return;
  Command({"kill-server"});
  // The server leaves its socket behind.
  if (!socket_.empty()) unlink(socket_.c_str());
}

std::string Tmux::Command(std::vector<std::string> args, int* status) {
  args.insert(args.begin(), {"tmux", "-L", server_, "-f", "/dev/null"});
  Output out = Execute(args);
  if (status) *status = out.status;
  return out.text;
}

bool Tmux::Start(const std::string& dir, const std::vector<std::string>& env) {
  std::string shell =
      "exec env -u NO_COLOR -u TMUX -u ESCDELAY TERM=screen-256color "
      "LANG=C.UTF-8 LC_ALL=C.UTF-8 'PS1=kvsh$ '";
  // env applies assignments from left to right, so a test's TERM or LANG overrides the one set
  // above. An entry must hold no single quote.
  for (const std::string& e : env) shell += " '" + e + "'";
  shell += " /bin/sh";
  // A test that dies without its destructor takes the server with it all the same.
  std::string watchdog = "while kill -0 " + std::to_string(getpid()) +
                         " 2>/dev/null; do sleep 1; done; tmux -L " + server_ + " kill-server";
  // Everything goes to tmux in one call because the options have to be set before new-session
  // creates the pane, and a server without a session would not stay. The watchdog runs in the
  // background (-b), so the call does not wait for it.
  int status = -1;
  // clang-format off
  Command({"start-server", ";", "set", "-g", "default-terminal", "screen-256color", ";", "set",
           "-g", "escape-time", "0", ";", "set", "-g", "status", "off", ";", "new-session", "-d",
           "-s", "kv", "-x", std::to_string(columns_), "-y", std::to_string(rows_), "-c", dir,
           shell, ";", "run-shell", "-b", watchdog},
          &status);
  // clang-format on
  started_ = status == 0;
  // Asked for while the server lives, as the destructor needs the path after killing it.
  if (started_) socket_ = Trimmed(Command({"display-message", "-p", "#{socket_path}"}));
  return started_ && WaitFor("kvsh$");
}

void Tmux::Run(const std::string& commandLine) {
  // Numbering the markers keeps an earlier command's marker, perhaps still on the pane, from being
  // taken for this one's.
  ++runs_;
  // The marker is typed split in two, so that only the shell's echo shows it whole.
  Type(commandLine + "; echo \"kv\"\"exit" + std::to_string(runs_) + "=$?\"");
  // Sent as a key, since Type would write the word out.
  Keys({"Enter"});
}

int Tmux::WaitForExit(int timeoutMs) {
  const std::regex marker("kvexit" + std::to_string(runs_) + "=([0-9]+)");
  int status = -1;
  WaitUntil(
      [&] {
        std::smatch m;
        // The match refers into this string, so it needs a name and must outlive the reading of
        // m[1].
        const std::string screen = Capture();
        if (!std::regex_search(screen, m, marker)) return false;
        status = std::stoi(m[1]);
        return true;
      },
      timeoutMs);
  return status;
}

bool Tmux::Exited() {
  return Capture().find("kvexit" + std::to_string(runs_) + "=") != std::string::npos;
}

void Tmux::Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> args{"send-keys", "-t", "kv"};
  args.insert(args.end(), keys.begin(), keys.end());
  Command(args);
}

void Tmux::Type(const std::string& text) { Command({"send-keys", "-t", "kv", "-l", text}); }

void Tmux::Bytes(const std::string& bytes) {
  std::vector<std::string> args{"send-keys", "-t", "kv", "-H"};
  for (unsigned char b : bytes) {
    char hex[3];
    // b is unsigned, so bytes from 80h up also give exactly two digits. The up arrow's ESC [ A
    // goes out as 1b 5b 41.
    std::snprintf(hex, sizeof hex, "%02x", b);
    args.emplace_back(hex);
  }
  Command(args);
}

void Tmux::RecordOutput(const std::string& path) {
  // With -o, a second call on the same pane closes the pipe instead of opening another.
  Command({"pipe-pane", "-o", "-t", "kv", "cat >> '" + path + "'"});
}

// started_ stays true, so the destructor still removes the socket.
void Tmux::KillSession() { Command({"kill-session", "-t", "kv"}); }

void Tmux::Paste(const std::string& text) {
  // Named after the server, so tests running side by side do not overwrite each other's text.
  const std::string file = std::string(KV_TERMINAL_SCRATCH_DIR) + "/" + server_ + ".paste";
  WriteFile(file, text);
  Command({"load-buffer", "-b", "kvpaste", file});
  // -r: line ends as they stand; -d: the buffer goes with the paste.
  Command({"paste-buffer", "-r", "-d", "-b", "kvpaste", "-t", "kv"});
  std::filesystem::remove(file);
}

bool Tmux::WaitFor(const std::string& text, int timeoutMs) {
  // Rows are separated by line ends in the capture, so text that runs over two rows is found only
  // if it contains the "\n".
  return WaitUntil([&] { return Capture().find(text) != std::string::npos; }, timeoutMs);
}

bool Tmux::WaitForGone(const std::string& text, int timeoutMs) {
  // Text that has not appeared yet counts as gone, so wait for it with WaitFor first.
  return WaitUntil([&] { return Capture().find(text) == std::string::npos; }, timeoutMs);
}

std::string Tmux::Capture() { return Command({"capture-pane", "-p", "-t", "kv"}); }

std::string Tmux::CaptureJoined() { return Command({"capture-pane", "-p", "-J", "-t", "kv"}); }

std::string Tmux::CaptureEscapes() {
  // -N keeps trailing blanks, whose background colours would otherwise be missing from the cells.
  return Command({"capture-pane", "-p", "-e", "-N", "-t", "kv"});
}

std::string Tmux::Row(int row) {
  std::vector<std::string> lines = Lines(Capture());
  if (row < 1 || row > static_cast<int>(lines.size())) return "";
  return Trimmed(lines[static_cast<size_t>(row - 1)]);
}

std::vector<std::vector<PaneCell>> Tmux::Cells() { return ParseEscapes(CaptureEscapes()); }

std::string Tmux::ColourRow(int row, int fromCol, int toCol) {
  std::vector<std::vector<PaneCell>> cells = Cells();
  // Cells outside the capture count as 07h, grey on black, so a short row compares like one filled
  // with plain blanks.
  return kvfixture::ColourRuns(fromCol, toCol, [&](int c) {
    if (row < 1 || row > static_cast<int>(cells.size())) return 0x07;
    const auto& line = cells[static_cast<size_t>(row - 1)];
    return c >= 1 && c <= static_cast<int>(line.size()) ? line[static_cast<size_t>(c - 1)].attr
                                                        : 0x07;
  });
}

std::string Tmux::CompareWithFixture(const std::string& name) {
  std::vector<std::string> lines = Lines(Capture());
  // The text comes from the one capture above, while each colour check captures the pane anew. On
  // a screen still being drawn the two may differ, which WaitForFixture evens out by comparing
  // again.
  return kvfixture::Compare(
      std::string(KV_TERMINAL_FIXTURE_DIR) + "/" + name, name,
      [&](int row) {
        return row >= 1 && row <= static_cast<int>(lines.size())
                   ? Trimmed(lines[static_cast<size_t>(row - 1)])
                   : std::string();
      },
      [&](int row, int from, int to) { return ColourRow(row, from, to); });
}

std::string Tmux::WaitForFixture(const std::string& name, int timeoutMs) {
  std::string diffs;
  WaitUntil(
      [&] {
        diffs = CompareWithFixture(name);
        return diffs.empty();
      },
      timeoutMs);
  return diffs;
}

std::string Tmux::Format(const std::string& format) {
  return Trimmed(Command({"display-message", "-p", "-t", "kv", format}));
}

void Tmux::Resize(int columns, int rows) {
  // columns_ and rows_ keep the starting size, which Start alone uses.
  Command({"resize-window", "-t", "kv", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

}  // namespace kvterm
