// The processor this program runs on, its flags read by its own instructions: what the
// probes ask of the host's processor, with a display (kvlite) or without one (kvrate).
#pragma once

#include "pc/processor_flags.h"

namespace pc::sys {

class HostProcessor : public ProcessorFlags {
 public:
  uint16_t FlagsRoundTrip(uint16_t value) override;
  bool PushSpStoresDecremented() override;
  bool AlignmentCheckToggles() override;
};

}  // namespace pc::sys
