// Channel 0 of the stand-in PC's timer chip (ports 40h and 43h): the count a latch takes from
// the face's clock, the two reads of a latched count, and when a delay loop that polls the
// count can next see a change that matters.
#pragma once

#include <cstdint>

namespace pc {

class TimerChip {
 public:
  // The count a latch takes at a clock time: 1193182 input clocks a second, the count
  // falling by 2 a clock from 65536 and wrapping every 32768 clocks.
  static uint16_t CountAt(uint64_t clockNs);

  // The counter-latch command; the next two reads of port 40h give the count's low byte,
  // then its high byte.
  void Latch(uint16_t count) {
    latched_ = count;
    readHigh_ = false;
  }
  uint8_t ReadPort40() {
    const uint8_t v =
        readHigh_ ? static_cast<uint8_t>(latched_ >> 8) : static_cast<uint8_t>(latched_);
    readHigh_ = !readHigh_;
    return v;
  }
  uint16_t Latched() const { return latched_; }

  // How late, in timer input clocks (about 6.9 ms), a wake may come and still show a reload
  // as a rise over the reading before it.
  static constexpr uint64_t kWaitMargin = 8192;
  // For a delay loop that polls the count and does nothing else, and that waits for
  // `reloads` more reloads of the counter and then, in the period after the last of them,
  // for the count to fall to `target` (or for one more reload): the clock time of the next
  // moment a reading can change what the loop decides, when called at nowNs with the count
  // of the last reading; nowNs when a reading now can.
  static uint64_t WaitEndNs(uint64_t nowNs, uint16_t lastCount, int reloads, uint16_t target);

 private:
  uint16_t latched_ = 0;
  bool readHigh_ = false;
};

}  // namespace pc
