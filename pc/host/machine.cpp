// The host face's display, processor, BIOS, expanded memory and speaker; the other
// subsystems live in timer.cpp, keyboard.cpp, files.cpp and programs.cpp.
#include "pc/host/machine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pc/cp437.h"
#include "pc/host/speaker.h"
#include "pc/host/terminal.h"
#include "pc/sys/exit_handlers.h"
#include "pc/sys/files.h"
#include "pc/sys/processor.h"

namespace pc {

HostMachine::HostMachine(int argc, char** argv, std::string programFolder)
    : programFolder_(programFolder.empty() ? sys::ExecutableFolder() : std::move(programFolder)) {
  for (int i = 1; i < argc; ++i) commandTail_ += std::string(" ") + argv[i];
  bool mono = !host::Terminal::ColourDisplay();
  PokeByte(kVideoModeByte, mono ? kMonoVideoMode : kColourVideoMode);
  terminal_ = std::make_unique<host::Terminal>(mono);
  speaker_ = std::make_unique<host::Speaker>([this] { terminal_->WakeUp(); });
  sys::InstallSignalHandlers();
}

HostMachine::~HostMachine() {
  // The sound device is closed beside the rest of the end, which waits for it only briefly.
  speaker_->Finish();
  if (terminal_->Started()) {
    ShowScreen();
    terminal_->End(CursorRow(), CursorCol());
  }
  child_.Kill();
  folder_.reset();
  speaker_.reset();
  sys::RemoveSignalHandlers();
}

bool HostMachine::DisplayStarted() const { return terminal_->Started(); }

void HostMachine::TeletypeWrite(const std::string& text, uint8_t attr) {
  Machine::TeletypeWrite(text, attr);
  if (terminal_->Started()) return;
  // Before the display starts, DOS output goes to standard output, where its cursor is, in
  // the locale's character set.
  const std::string out = host::DosOutputText(text);
  if (!out.empty()) dosOutputMidLine_ = out.back() != '\n';
  errno = 0;
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
    dosOutputError_ = errno != 0 ? errno : EIO;
}

void HostMachine::EndDosOutputLine() {
  if (terminal_->Started() || !dosOutputMidLine_) return;
  dosOutputMidLine_ = false;
  errno = 0;
  if ((std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) && dosOutputError_ == 0)
    dosOutputError_ = errno != 0 ? errno : EIO;
}

void HostMachine::Refresh() { ShowScreen(); }

void HostMachine::ShowScreen() {
  if (!terminal_->Started()) {
    terminal_->Start();
    // The sound device opens on its own thread while the first picture is drawn.
    speaker_->Open();
  }
  RingBells();
  terminal_->Show(Memory() + PageBase(ShownPage()), CursorRow(), CursorCol(), CursorVisible());
}

// --- processor, BIOS, EMM, speaker ---

uint16_t HostMachine::FlagsRoundTrip(uint16_t value) {
  return sys::HostProcessor().FlagsRoundTrip(value);
}
bool HostMachine::PushSpStoresDecremented() {
  return sys::HostProcessor().PushSpStoresDecremented();
}
bool HostMachine::AlignmentCheckToggles() { return sys::HostProcessor().AlignmentCheckToggles(); }

bool HostMachine::ExtendedMemoryQuery(uint16_t& ax) {
  // Read as plain text: a C++ stream would build the library's locales, a megabyte and more
  // of memory for one line.
  const std::string text = sys::ReadWholeFile("/proc/meminfo", 1 << 16).text;
  constexpr char kKey[] = "MemTotal:";
  for (size_t line = 0; line < text.size();) {
    if (text.compare(line, std::strlen(kKey), kKey) == 0) {
      char* end = nullptr;
      const uint64_t kb = std::strtoull(text.c_str() + line + std::strlen(kKey), &end, 10);
      if (end == text.c_str() + line + std::strlen(kKey)) return false;
      const uint64_t above = kb > 1024 ? kb - 1024 : 0;
      ax = static_cast<uint16_t>(above > 65535 ? 65535 : above);
      return true;
    }
    const size_t next = text.find('\n', line);
    if (next == std::string::npos) break;
    line = next + 1;
  }
  return false;
}

// No expanded-memory manager on the host: the registers come back as they went in.
void HostMachine::Int67(EmmRegisters&) {}

void HostMachine::Sound(double frequency, double ticks) {
  NoteBusy();
  speaker_->Play(frequency, ticks / 18.2);
  RingBells();
}

void HostMachine::RingBells() {
  while (speaker_->TakeBellRequest()) terminal_->Bell();
}

std::string HostMachine::WorkingFolderPath() {
  sys::WorkingFolder* folder = Folder();
  return folder ? folder->Path() : "";
}

}  // namespace pc
