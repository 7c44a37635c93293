// The PC speaker of the stand-in PC: a tone of a frequency for a number of clock ticks, 18.2
// ticks a second. The face sounds it.
#pragma once

namespace pc {

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void Sound(double frequency, double ticks) = 0;
};

}  // namespace pc
