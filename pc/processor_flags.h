// The processor flags as the generation test reads them: what the probes need to tell the
// CPU class, from the machine or, for a program without a display, the host's processor.
#pragma once

#include <cstdint>

namespace pc {

class ProcessorFlags {
 public:
  virtual ~ProcessorFlags() = default;
  // Loads FLAGS with value, reads FLAGS back, puts the old flags back; returns what was read.
  virtual uint16_t FlagsRoundTrip(uint16_t value) = 0;
  // PUSH SP: true when the value pushed is the stack pointer after its decrement.
  virtual bool PushSpStoresDecremented() = 0;
  // On a processor with 32-bit flags: aligns the stack, saves EFLAGS, writes them back with
  // bit 18 inverted, reads them again and restores flags and stack; true when bit 18 read
  // back differs from its initial value.
  virtual bool AlignmentCheckToggles() = 0;
};

}  // namespace pc
