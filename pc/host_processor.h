// The processor this program runs on, its flags read by its own instructions: the CPU class
// for a program that starts no display (kvrate).
#pragma once

#include "pc/processor_flags.h"

namespace pc::host {

class HostProcessor : public ProcessorFlags {
 public:
  uint16_t FlagsRoundTrip(uint16_t value) override;
  bool PushSpStoresDecremented() override;
  bool AlignmentCheckToggles() override;
};

}  // namespace pc::host
