// The function-key traps F1, F2 and F3: attached handlers, enabled or disabled, served as
// events at the step boundaries of whatever runs.
#pragma once

#include <array>
#include <functional>

#include "pc/machine.h"

namespace kv {

enum class TrapKey { kF1 = 0, kF2 = 1, kF3 = 2 };

class KeyTraps {
 public:
  void Attach(TrapKey key, std::function<void()> handler);
  void Enable(TrapKey key);
  // A disabled key is an ordinary extended key again; a press taken and not yet served is
  // forgotten.
  void Disable(TrapKey key);
  void EnableAll();
  void DisableAll();
  bool Enabled(TrapKey key) const { return slot(key).enabled; }

  // True when the key is an enabled trapped key; the press is then remembered for Serve.
  bool Take(const pc::KeyPress& key);
  // Runs the handler of every remembered press, F1 first.
  void Serve();
  bool AnyPending() const;

 private:
  struct Slot {
    std::function<void()> handler;
    bool enabled = false;
    bool pending = false;
  };
  Slot& slot(TrapKey k) { return slots_[static_cast<int>(k)]; }
  const Slot& slot(TrapKey k) const { return slots_[static_cast<int>(k)]; }
  std::array<Slot, 3> slots_;
};

}  // namespace kv
