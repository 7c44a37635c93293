// The real-mode memory map of the stand-in PC: one megabyte of bytes at linear addresses,
// holding the interrupt vector table, the BIOS data area and the text buffers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace pc {

constexpr uint32_t kMemorySize = 0x100000;
constexpr uint32_t kVideoModeByte = 0x449;  // 0040:0049

constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 4) + offset;
}

// Addresses wrap at one megabyte, as on an 8088.
class MemoryMap {
 public:
  MemoryMap() : bytes_(static_cast<uint8_t*>(std::calloc(kMemorySize, 1))) {
    if (!bytes_) throw std::bad_alloc();
  }

  uint8_t Peek(uint32_t linear) const { return bytes_[linear % kMemorySize]; }
  // Low byte first.
  uint16_t PeekWord(uint32_t linear) const {
    return static_cast<uint16_t>(Peek(linear) | (Peek(linear + 1) << 8));
  }
  void Poke(uint32_t linear, uint8_t v) { bytes_[linear % kMemorySize] = v; }
  void PokeWord(uint32_t linear, uint16_t v) {
    Poke(linear, static_cast<uint8_t>(v & 0xFF));
    Poke(linear + 1, static_cast<uint8_t>(v >> 8));
  }
  const uint8_t* Bytes() const { return bytes_.get(); }

 private:
  struct Free {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  // Zeroed by the system as it is first touched: of the megabyte only the pages the program
  // writes (the vectors, the BIOS data, the text pages) cost memory.
  std::unique_ptr<uint8_t[], Free> bytes_;
};

}  // namespace pc
