// The keyboard of the stand-in PC: a key as the BIOS gives it, the scan codes the screens
// name, and the 15-key buffer behind the keyboard interrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

namespace pc {

// One key as the BIOS gives it: a character, or character 0 and a scan code.
struct KeyPress {
  uint8_t ch = 0;
  uint8_t scan = 0;
  bool operator==(const KeyPress&) const = default;
};

namespace scan {
constexpr uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65, kF8 = 66,
                  kF9 = 67, kF10 = 68;
constexpr uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
                  kPgDn = 81, kIns = 82, kDel = 83;
}  // namespace scan

// The keyboard interrupt decides what a key is at the moment it arrives: a key that the hook
// takes (an enabled trapped key) never enters the buffer; every other key enters it as an
// ordinary key, or is dropped when the buffer is full, as the PC's was at 15 keys.
class Keyboard {
 public:
  static constexpr size_t kBufferSize = 15;
  using Hook = std::function<bool(const KeyPress&)>;

  void SetInterrupt(Hook takes) { interrupt_ = std::move(takes); }
  void Arrived(const KeyPress& key) {
    if (interrupt_ && interrupt_(key)) return;
    if (buffer_.size() < kBufferSize) buffer_.push_back(key);
  }
  size_t Buffered() const { return buffer_.size(); }
  // The oldest buffered key; nothing when the buffer is empty.
  std::optional<KeyPress> Read() {
    if (buffer_.empty()) return std::nullopt;
    const KeyPress key = buffer_.front();
    buffer_.pop_front();
    return key;
  }

 private:
  Hook interrupt_;
  std::deque<KeyPress> buffer_;
};

}  // namespace pc
