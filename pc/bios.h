// The BIOS and expanded-memory services of the stand-in PC that the probes call: the
// extended-memory size and interrupt 67h. The face answers them.
#pragma once

#include <cstdint>

namespace pc {

struct EmmRegisters {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

class Bios {
 public:
  virtual ~Bios() = default;
  // INT 15h AH=88h: returns false with carry set; true with AX = KB above 1 MB.
  virtual bool ExtendedMemoryQuery(uint16_t& ax) = 0;
  // INT 67h, registers in and out. Without a manager the registers come back unchanged.
  virtual void Int67(EmmRegisters& regs) = 0;
};

}  // namespace pc
