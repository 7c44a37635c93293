// The machine probes, with the classification rules, copy order and delay arithmetic of the
// PC routines, over the stand-in PC.
#include "frontend/probes/probes.h"

#include <optional>

namespace kv {

int16_t CpuClass(pc::Machine& m) {
  uint16_t flags = m.FlagsRoundTrip(0x0000);
  if ((flags & 0xF000) == 0xF000) return m.PushSpStoresDecremented() ? 0 : 1;
  flags = m.FlagsRoundTrip(0xF000);
  if ((flags & 0xF000) == 0) return 2;
  return m.AlignmentCheckToggles() ? 4 : 3;
}

int32_t ExtendedMemoryKb(pc::Machine& m) {
  uint16_t ax = 0;
  if (!m.ExtendedMemoryQuery(ax)) return -1;
  return static_cast<int32_t>(ax);
}

namespace {

// One loop for both directions: toBuffer copies video memory into the buffer.
// Offsets are 16-bit within their segment, as the real-mode copy computes them.
template <typename CopyCell>
void CopyRect(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t mono,
              CopyCell copy) {
  uint16_t segment = mono == 1 ? 0xB000 : 0xB800;
  uint32_t position = 0;
  for (int16_t r = static_cast<int16_t>(top - 1); r < bottom; ++r) {
    for (int16_t c = static_cast<int16_t>(left - 1); c < right; ++c) {
      copy(pc::Linear(segment, static_cast<uint16_t>((r * 80 + c) * 2)), position);
      position += 2;
    }
  }
}

}  // namespace

void SaveScreenRect(pc::Machine& m, int16_t top, int16_t left, int16_t bottom, int16_t right,
                    uint16_t bufferSegment, uint16_t bufferOffset, int16_t mono) {
  CopyRect(top, left, bottom, right, mono, [&](uint32_t video, uint32_t pos) {
    m.PokeWord(pc::Linear(bufferSegment, static_cast<uint16_t>(bufferOffset + pos)),
               m.PeekWord(video));
  });
}

void RestoreScreenRect(pc::Machine& m, int16_t top, int16_t left, int16_t bottom, int16_t right,
                       uint16_t bufferSegment, uint16_t bufferOffset, int16_t mono) {
  CopyRect(top, left, bottom, right, mono, [&](uint32_t video, uint32_t pos) {
    m.PokeWord(video,
               m.PeekWord(pc::Linear(bufferSegment, static_cast<uint16_t>(bufferOffset + pos))));
  });
}

void SaveScreenRect(pc::Machine& m, int16_t top, int16_t left, int16_t bottom, int16_t right,
                    uint8_t* buffer, int16_t mono) {
  CopyRect(top, left, bottom, right, mono, [&](uint32_t video, uint32_t pos) {
    buffer[pos] = m.PeekByte(video);
    buffer[pos + 1] = m.PeekByte(video + 1);
  });
}

void RestoreScreenRect(pc::Machine& m, int16_t top, int16_t left, int16_t bottom, int16_t right,
                       const uint8_t* buffer, int16_t mono) {
  CopyRect(top, left, bottom, right, mono, [&](uint32_t video, uint32_t pos) {
    m.PokeByte(video, buffer[pos]);
    m.PokeByte(video + 1, buffer[pos + 1]);
  });
}

uint16_t ReadTimerCount(pc::Machine& m) {
  bool saved = m.InterruptsEnabled();
  m.SetInterruptsEnabled(false);
  m.OutPort(0x43, 0x00);
  uint8_t low = m.InPort(0x40);
  uint8_t high = m.InPort(0x40);
  m.SetInterruptsEnabled(saved);
  return static_cast<uint16_t>(low | (high << 8));
}

void DelayMs(pc::Machine& m, uint16_t ms) {
  uint32_t t = static_cast<uint32_t>(ms) * 1193u;
  uint16_t n = static_cast<uint16_t>(t / 32768u);
  uint16_t r = static_cast<uint16_t>(t % 32768u);
  uint16_t c0 = ReadTimerCount(m);
  uint16_t target = static_cast<uint16_t>(c0 - r);
  if (r > c0) ++n;
  ++n;
  uint16_t previous = 0xFFFF;
  for (;;) {
    uint16_t c = ReadTimerCount(m);
    if (n == 0) break;
    if (n == 1 && c <= target) break;
    if (c > previous) --n;
    previous = c;
  }
}

uint16_t PeekWord(pc::Machine& m, uint16_t segment, uint16_t offset) {
  return m.PeekWord(pc::Linear(segment, offset));
}

int16_t CompareBytes(pc::Machine& m, uint16_t segment1, uint16_t offset1, uint16_t segment2,
                     uint16_t offset2, const int16_t& count) {
  for (int16_t i = 0; i < count; ++i) {
    if (m.PeekByte(pc::Linear(segment1, static_cast<uint16_t>(offset1 + i))) !=
        m.PeekByte(pc::Linear(segment2, static_cast<uint16_t>(offset2 + i))))
      return 0;
  }
  return -1;
}

int16_t CompareBytes(pc::Machine& m, uint16_t segment1, uint16_t offset1, const uint8_t* other,
                     const int16_t& count) {
  for (int16_t i = 0; i < count; ++i) {
    if (m.PeekByte(pc::Linear(segment1, static_cast<uint16_t>(offset1 + i))) != other[i]) return 0;
  }
  return -1;
}

void CallEmm(pc::Machine& m, pc::EmmRegisters& block) {
  pc::EmmRegisters regs = block;
  m.Int67(regs);
  block = regs;
}

}  // namespace kv
