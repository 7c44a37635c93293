// The host face of the stand-in PC: a real terminal through ncursesw, the monotonic clock,
// the sound device and child processes.
#pragma once

#include <string>

#include "pc/machine.h"

namespace pc {

class HostMachine : public Machine {
 public:
  HostMachine(int argc, char** argv);
  ~HostMachine() override;

  void OutPort(uint16_t port, uint8_t value) override;
  uint8_t InPort(uint16_t port) override;
  uint16_t FlagsRoundTrip(uint16_t value) override;
  bool PushSpStoresDecremented() override;
  bool AlignmentCheckToggles() override;
  bool ExtendedMemoryQuery(uint16_t& ax) override;
  void Int67(EmmRegisters& regs) override;
  void Sound(double frequency, double ticks) override;
  std::string CommandTail() const override { return commandTail_; }
  CommandResult RunCommand(const std::string& commandLine) override;
  bool CanOpenForReading(const std::string& name) override;
  std::optional<std::string> ReadWholeFile(const std::string& name) override;
  void DeleteFile(const std::string& name) override;
  void Sleep(int ms) override;

 protected:
  std::optional<KeyPress> FetchKey() override;

 private:
  std::string commandTail_;
};

}  // namespace pc
