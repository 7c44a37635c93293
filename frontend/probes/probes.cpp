// The machine probes, with the classification rules, copy order and delay arithmetic of the
// PC routines, over the stand-in PC.
#include "frontend/probes/probes.h"

namespace kv {

// Classifies the processor, copies text-screen rectangles, times delays and compares memory,
// working on the machine through its memory, port and flag calls. The four copy methods share one
// loop that passes each cell's video address and buffer position to a callback, so a restore must
// use the rectangle and mono value of its save. The delay is built on repeated timer readings.
size_t SavedBytes(const ScreenRect& rect) {
  const int rows = rect.bottom - rect.top + 1, cols = rect.right - rect.left + 1;
  // Reversed bounds give 0, while rows 2 to 4 and columns 10 to 19 give 2 * 3 * 10 = 60.
  return rows > 0 && cols > 0 ? static_cast<size_t>(2 * rows * cols) : 0;
}

// Tries to clear the top four flag bits, then to set them. The order matters: a processor that
// keeps them all set would also pass the second test as nonzero and be classed 3 or 4.
int16_t CpuClassOf(pc::ProcessorFlags& processor) {
  uint16_t flags = processor.FlagsRoundTrip(0x0000);
  if ((flags & 0xF000) == 0xF000) return processor.PushSpStoresDecremented() ? 0 : 1;
  flags = processor.FlagsRoundTrip(0xF000);
  if ((flags & 0xF000) == 0) return 2;
  return processor.AlignmentCheckToggles() ? 4 : 3;
}

int16_t Probes::CpuClass() { return CpuClassOf(m_); }

int32_t Probes::ExtendedMemoryKb() {
  uint16_t ax = 0;
  if (!m_.ExtendedMemoryQuery(ax)) return -1;
  // Widening from unsigned keeps 0xFFFF as 65535, distinct from the -1 of a failed query.
  return static_cast<int32_t>(ax);
}

namespace {

// One loop for both directions: toBuffer copies video memory into the buffer.
// Offsets are 16-bit within their segment, as the real-mode copy computes them.
template <typename CopyCell>
void CopyRect(const ScreenRect& rect, int16_t mono, CopyCell copy) {
  const auto top = static_cast<int16_t>(rect.top), left = static_cast<int16_t>(rect.left);
  const auto bottom = static_cast<int16_t>(rect.bottom), right = static_cast<int16_t>(rect.right);
  uint16_t segment = mono == 1 ? 0xB000 : 0xB800;
  uint32_t position = 0;
  for (int16_t r = static_cast<int16_t>(top - 1); r < bottom; ++r) {
    for (int16_t c = static_cast<int16_t>(left - 1); c < right; ++c) {
      // Row 2, column 3 arrives here as r = 1, c = 2 and gives offset (80 + 2) * 2 = 164.
      copy(pc::Linear(segment, static_cast<uint16_t>((r * 80 + c) * 2)), position);
      position += 2;
    }
  }
}

}  // namespace

void Probes::SaveScreenRect(const ScreenRect& rect, uint16_t bufferSegment, uint16_t bufferOffset,
                            int16_t mono) {
  CopyRect(rect, mono, [&](uint32_t video, uint32_t pos) {
    // The cast wraps the offset inside the buffer's segment: from 0xFFFE, the second cell lands at
    // 0x0000.
    m_.PokeWord(pc::Linear(bufferSegment, static_cast<uint16_t>(bufferOffset + pos)),
                m_.PeekWord(video));
  });
}

void Probes::RestoreScreenRect(const ScreenRect& rect, uint16_t bufferSegment,
                               uint16_t bufferOffset, int16_t mono) {
  CopyRect(rect, mono, [&](uint32_t video, uint32_t pos) {
    m_.PokeWord(video,
                m_.PeekWord(pc::Linear(bufferSegment, static_cast<uint16_t>(bufferOffset + pos))));
  });
}

// The buffer must hold SavedBytes(rect) bytes, since the loop does not know its size.
void Probes::SaveScreenRect(const ScreenRect& rect, uint8_t* buffer, int16_t mono) {
  CopyRect(rect, mono, [&](uint32_t video, uint32_t pos) {
    buffer[pos] = m_.PeekByte(video);
    buffer[pos + 1] = m_.PeekByte(video + 1);
  });
}

void Probes::RestoreScreenRect(const ScreenRect& rect, const uint8_t* buffer, int16_t mono) {
  CopyRect(rect, mono, [&](uint32_t video, uint32_t pos) {
    m_.PokeByte(video, buffer[pos]);
    m_.PokeByte(video + 1, buffer[pos + 1]);
  });
}

uint16_t Probes::ReadTimerCount() {
  bool saved = m_.InterruptsEnabled();
  m_.SetInterruptsEnabled(false);
  // Latches counter 0 so that both bytes belong to one count; interrupts stay off so no handler
  // can touch the port between the reads.
  m_.OutPort(0x43, 0x00);
  uint8_t low = m_.InPort(0x40);
  uint8_t high = m_.InPort(0x40);
  m_.SetInterruptsEnabled(saved);
  return static_cast<uint16_t>(low | (high << 8));
}

// Splits ms * 1193 into n blocks of 32768 and a remainder r. For 100 ms, n = 3 and r = 20996; from
// c0 = 10000 the target wraps to 54540, which costs one more reload, so n ends at 5: four reloads,
// then the target.
void Probes::DelayMs(uint16_t ms) {
  uint32_t t = static_cast<uint32_t>(ms) * 1193u;
  uint16_t n = static_cast<uint16_t>(t / 32768u);
  uint16_t r = static_cast<uint16_t>(t % 32768u);
  uint16_t c0 = ReadTimerCount();
  uint16_t target = static_cast<uint16_t>(c0 - r);
  if (r > c0) ++n;
  ++n;
  // The highest count, so the first reading cannot pass for a reload.
  uint16_t previous = 0xFFFF;
  for (;;) {
    uint16_t c = ReadTimerCount();
    // Reached when the counter reloaded again before a reading at or below the target was seen.
    if (n == 0) break;
    if (n == 1 && c <= target) break;
    if (c > previous) --n;
    previous = c;
    // Until a reading can decide anything (n - 1 more reloads, then the target), the machine
    // may idle.
    if (n > 0) m_.WaitForTimerCount(n - 1, target);
  }
}

uint16_t Probes::PeekWord(uint16_t segment, uint16_t offset) {
  return m_.PeekWord(pc::Linear(segment, offset));
}

int16_t Probes::CompareBytes(uint16_t segment1, uint16_t offset1, uint16_t segment2,
                             uint16_t offset2, const int16_t& count) {
  // A count of zero or less compares nothing and yields -1, equal.
  for (int16_t i = 0; i < count; ++i) {
    if (m_.PeekByte(pc::Linear(segment1, static_cast<uint16_t>(offset1 + i))) !=
        m_.PeekByte(pc::Linear(segment2, static_cast<uint16_t>(offset2 + i))))
      return 0;
  }
  return -1;
}

int16_t Probes::CompareBytes(uint16_t segment1, uint16_t offset1, const uint8_t* other,
                             const int16_t& count) {
  for (int16_t i = 0; i < count; ++i) {
    if (m_.PeekByte(pc::Linear(segment1, static_cast<uint16_t>(offset1 + i))) != other[i]) return 0;
  }
  return -1;
}

void Probes::CallEmm(pc::EmmRegisters& block) {
  pc::EmmRegisters regs = block;
  m_.Int67(regs);
  block = regs;
}

}  // namespace kv
