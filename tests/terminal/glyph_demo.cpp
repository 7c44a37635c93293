// A test-only program for the terminal tests: shows every CP437 glyph the system uses, the
// 16 colours on the screens' backgrounds and blink, echoes the codes of the keys it reads,
// and offers the ways out (q ends, s crashes, t throws an exception that nothing catches,
// c runs the child program "sleeper" of the current folder). It writes its process id to demo.pid
// and the path of its working folder to demo.folder, with a file "left" in that folder that every
// way out must remove.
//   glyph_demo           the demo screen
//   glyph_demo teletype  writes the version line as DOS output and ends
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "frontend/screen/session.h"
#include "frontend/screen/window_kit.h"
#include "pc/cp437.h"
#include "pc/host/machine.h"
#include "pc/sys/exit_handlers.h"

namespace {

namespace glyph = pc::glyph;
constexpr uint8_t kFrameGlyphs[] = {
    glyph::kSingleVertical,    glyph::kDoubleVertical,   glyph::kDoubleTopRight,
    glyph::kDoubleBottomRight, glyph::kSingleTopRight,   glyph::kSingleBottomLeft,
    glyph::kSingleRightTee,    glyph::kSingleHorizontal, glyph::kDoubleBottomLeft,
    glyph::kDoubleTopLeft,     glyph::kDoubleHorizontal, glyph::kSingleBottomRight,
    glyph::kSingleTopLeft};
constexpr uint8_t kBlockGlyphs[] = {glyph::kFullBlock, glyph::kLowerHalfBlock,
                                    glyph::kUpperHalfBlock, glyph::kSquare};
constexpr int kBackgrounds[] = {0, 1, 3, 4, 7};

std::string Spaced(const uint8_t* glyphs, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i) text += ' ';
    text += static_cast<char>(glyphs[i]);
  }
  return text;
}

std::string KeyCode(const std::string& key) {
  if (key.size() == 2 && key[0] == '\0') return "0;" + std::to_string(static_cast<uint8_t>(key[1]));
  return std::to_string(static_cast<uint8_t>(key[0]));
}

void DrawDemo(kv::ScreenSession& s, const pc::Machine& machine) {
  kv::Console& con = s.console;
  con.Color(7, 0);
  con.Cls();
  con.ShowCursor(false);
  con.PrintAt(1, 3, "Glyph demo");
  con.PrintAt(2, 3, Spaced(kFrameGlyphs, sizeof kFrameGlyphs));
  con.PrintAt(3, 3, Spaced(kBlockGlyphs, sizeof kBlockGlyphs));
  s.win = {4, 3, 7, 20, 14, 1, kv::FrameSingle};
  kv::DrawWindow(s, false);
  s.win = {4, 23, 7, 40, 11, 4, kv::FrameDouble};
  kv::DrawWindow(s, false);
  for (size_t i = 0; i < sizeof kBackgrounds / sizeof kBackgrounds[0]; ++i) {
    int bg = kBackgrounds[i];
    int row = 9 + static_cast<int>(i);
    con.Color(7, 0);
    con.PrintAt(row, 3, "bg " + std::to_string(bg));
    for (int fg = 0; fg < 16; ++fg) {
      con.Color(fg, bg);
      con.PrintAt(row, 8 + fg, std::string(1, "0123456789ABCDEF"[fg]));
    }
  }
  con.Color(30, 0);
  con.PrintAt(15, 3, "Calibrating...");
  con.Color(31, 1);
  con.PrintAt(15, 20, "  Testing...  ");
  con.Color(7, 0);
  con.PrintAt(17, 3, "video mode " + std::to_string(machine.PeekByte(pc::kVideoModeByte)));
  con.PrintAt(18, 3, "keys:");
  con.PrintAt(23, 3, "ready: q ends, s crashes, t throws, c runs sleeper");
}

void Fault() { throw std::runtime_error("a fault on purpose"); }

// Called where an exception may not pass, so that nothing catches it.
void (*volatile fault)() = Fault;
void Uncaught() noexcept { fault(); }

}  // namespace

int main(int argc, char** argv) {
  pc::sys::InstallTerminateHandler("glyph_demo", 70);
  char here[4096];
  pc::HostMachine machine(argc, argv, getcwd(here, sizeof here) ? here : ".");
  kv::ScreenSession s(machine);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "teletype") {
    s.console.PrintDos("Kirvello Lite version 1.00.12");
    return 0;
  }
  if (FILE* f = std::fopen("demo.pid", "w")) {
    std::fprintf(f, "%d\n", static_cast<int>(getpid()));
    std::fclose(f);
  }
  const std::string folder = machine.WorkingFolderPath();
  if (FILE* f = std::fopen((folder + "/left").c_str(), "w")) std::fclose(f);
  if (FILE* f = std::fopen("demo.folder", "w")) {
    std::fprintf(f, "%s\n", folder.c_str());
    std::fclose(f);
  }
  DrawDemo(s, machine);
  std::string codes;
  for (;;) {
    std::string key;
    while ((key = s.console.Inkey()).empty()) {
    }
    if (key == "q") break;
    if (key == "s") std::raise(SIGSEGV);
    if (key == "t") Uncaught();
    if (key == "c") {
      s.console.PrintAt(20, 3, "child running");
      s.console.Shell("sleeper 30 > nul", 60);
      s.console.PrintAt(20, 3, "child ended  ");
    }
    if (!codes.empty()) codes += ' ';
    codes += KeyCode(key);
    if (codes.size() > 79) codes.erase(0, codes.size() - 79);
    s.console.Color(7, 0);
    s.console.PrintAt(19, 1, codes);
  }
  s.console.Color(7, 0);
  s.console.ShowCursor(true);
  s.console.Locate(21, 1);
  return 0;
}
