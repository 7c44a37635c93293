// Placeholder of the host face until the terminal layer lands.
#include "pc/host_machine.h"

namespace pc {

HostMachine::HostMachine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) commandTail_ += std::string(" ") + argv[i];
}
HostMachine::~HostMachine() = default;
void HostMachine::OutPort(uint16_t, uint8_t) {}
uint8_t HostMachine::InPort(uint16_t) { return 0; }
uint16_t HostMachine::FlagsRoundTrip(uint16_t v) { return v & 0x7FFF; }
bool HostMachine::PushSpStoresDecremented() { return false; }
bool HostMachine::AlignmentCheckToggles() { return true; }
bool HostMachine::ExtendedMemoryQuery(uint16_t& ax) {
  ax = 0;
  return true;
}
void HostMachine::Int67(EmmRegisters&) {}
void HostMachine::Sound(double, double) {}
CommandResult HostMachine::RunCommand(const std::string&) { return {5, ""}; }
bool HostMachine::CanOpenForReading(const std::string&) { return false; }
std::optional<std::string> HostMachine::ReadWholeFile(const std::string&) { return std::nullopt; }
void HostMachine::DeleteFile(const std::string&) {}
void HostMachine::Sleep(int) {}
std::optional<KeyPress> HostMachine::FetchKey() { return std::nullopt; }

}  // namespace pc
