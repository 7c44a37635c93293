// Whether the program has done anything but read keys since the keyboard last idled, and the
// holder through which every change of a device's state is noted as such activity. A key wait
// may block on its input only when nothing else happened: a loop that changes the screen
// between two key reads must never sleep until a key comes.
#pragma once

#include <utility>

namespace pc {

class Activity {
 public:
  void Note() { busy_ = true; }
  // Whether anything but key reads happened since the last call; true at first.
  bool TakeBusy() { return std::exchange(busy_, false); }

 private:
  bool busy_ = true;
};

// A device's state that is read freely and changed only through Write, which notes the
// change as activity: there is no other way to a non-const reference of it.
template <class Device>
class Marked {
 public:
  template <class... Initial>
  explicit Marked(Activity& activity, Initial&&... initial)
      : activity_(activity), device_{std::forward<Initial>(initial)...} {}
  Marked(const Marked&) = delete;
  Marked& operator=(const Marked&) = delete;

  const Device& Read() const { return device_; }
  Device& Write() {
    activity_.Note();
    return device_;
  }

 private:
  Activity& activity_;
  Device device_;
};

}  // namespace pc
