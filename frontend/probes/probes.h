// The machine probes: processor generation, extended memory, text-screen rectangle copies,
// the millisecond delay on the timer chip and the expanded-memory primitives. They are the
// front end's only way to the processor flags, the ports, the interrupt vectors and video
// memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/machine.h"
#include "pc/processor_flags.h"

namespace kv {

// A rectangle of the text screen: rows and columns counted from 1, both ends inclusive.
struct ScreenRect {
  int top = 0, left = 0, bottom = 0, right = 0;
};
// Bytes of a saved rectangle: two a cell, nothing for an empty one.
size_t SavedBytes(const ScreenRect& rect);

// The generation test: the CPU class 0 to 4 that the processor's flags show.
int16_t CpuClassOf(pc::ProcessorFlags& processor);

class Probes {
 public:
  explicit Probes(pc::Machine& machine) : m_(machine) {}

  int16_t CpuClass();
  int32_t ExtendedMemoryKb();

  // Copy a rectangle of display page 0 to or from the buffer at bufferSegment:bufferOffset;
  // mono 1 selects B000h, any other value B800h. Rows and columns compare as signed 16-bit
  // numbers.
  void SaveScreenRect(const ScreenRect& rect, uint16_t bufferSegment, uint16_t bufferOffset,
                      int16_t mono);
  void RestoreScreenRect(const ScreenRect& rect, uint16_t bufferSegment, uint16_t bufferOffset,
                         int16_t mono);
  // The same copies with the buffer in the caller's own memory.
  void SaveScreenRect(const ScreenRect& rect, uint8_t* buffer, int16_t mono);
  void RestoreScreenRect(const ScreenRect& rect, const uint8_t* buffer, int16_t mono);

  uint16_t ReadTimerCount();
  void DelayMs(uint16_t ms);

  uint16_t PeekWord(uint16_t segment, uint16_t offset);
  // -1 when count bytes are equal, else 0; stops at the first difference.
  int16_t CompareBytes(uint16_t segment1, uint16_t offset1, uint16_t segment2, uint16_t offset2,
                       const int16_t& count);
  // Compare with bytes held by the caller (a fixed-length string).
  int16_t CompareBytes(uint16_t segment1, uint16_t offset1, const uint8_t* other,
                       const int16_t& count);
  void CallEmm(pc::EmmRegisters& block);

 private:
  pc::Machine& m_;
};

}  // namespace kv
