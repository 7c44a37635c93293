// The machine probes: processor generation, extended memory, text-screen rectangle copies,
// the millisecond delay on the timer chip and the expanded-memory primitives.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace kv {

int16_t CpuClass(pc::Machine& m);
int32_t ExtendedMemoryKb(pc::Machine& m);

// Copy a rectangle (1-based, inclusive) of display page 0 to or from the buffer at
// bufferSegment:bufferOffset; mono 1 selects B000h, any other value B800h.
void SaveScreenRect(pc::Machine& m, int16_t top, int16_t left, int16_t bottom, int16_t right,
                    uint16_t bufferSegment, uint16_t bufferOffset, int16_t mono);
void RestoreScreenRect(pc::Machine& m, int16_t top, int16_t left, int16_t bottom, int16_t right,
                       uint16_t bufferSegment, uint16_t bufferOffset, int16_t mono);
// The same copies with the buffer in the caller's own memory.
void SaveScreenRect(pc::Machine& m, int16_t top, int16_t left, int16_t bottom, int16_t right,
                    uint8_t* buffer, int16_t mono);
void RestoreScreenRect(pc::Machine& m, int16_t top, int16_t left, int16_t bottom, int16_t right,
                       const uint8_t* buffer, int16_t mono);

uint16_t ReadTimerCount(pc::Machine& m);
void DelayMs(pc::Machine& m, uint16_t ms);

uint16_t PeekWord(pc::Machine& m, uint16_t segment, uint16_t offset);
// -1 when count bytes are equal, else 0; stops at the first difference.
int16_t CompareBytes(pc::Machine& m, uint16_t segment1, uint16_t offset1, uint16_t segment2,
                     uint16_t offset2, const int16_t& count);
// Compare with bytes held by the caller (a fixed-length string).
int16_t CompareBytes(pc::Machine& m, uint16_t segment1, uint16_t offset1, const uint8_t* other,
                     const int16_t& count);
void CallEmm(pc::Machine& m, pc::EmmRegisters& block);

}  // namespace kv
