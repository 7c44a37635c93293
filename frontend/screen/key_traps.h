// The function-key traps F1, F2 and F3: attached handlers, enabled or disabled, served as
// events at the step boundaries of whatever runs.
#pragma once

#include <array>
#include <functional>
#include <type_traits>
#include <utility>

#include "pc/keyboard.h"

namespace kv {

enum class TrapKey { kF1 = 0, kF2 = 1, kF3 = 2 };

// What a handler's end tells the key wait it interrupted.
enum class TrapEnd {
  // Nothing: the wait goes on as it was (the analysis).
  kNothing,
  // The information menu closed with its Esc: the wait takes its next Esc as part of closing
  // the menu, not as a request to leave.
  kMenuClosed,
  // The handler's own pages took their keys: the wait's next Esc counts again.
  kPagesShown,
};

// The last word of two ends in the order they happened.
constexpr TrapEnd Then(TrapEnd earlier, TrapEnd later) {
  return later == TrapEnd::kNothing ? earlier : later;
}

class KeyTraps {
 public:
  using Handler = std::function<TrapEnd()>;

  // A handler that returns nothing tells the interrupted wait nothing.
  template <class F>
  void Attach(TrapKey key, F handler) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      slot(key).handler = [h = std::move(handler)]() mutable {
        h();
        return TrapEnd::kNothing;
      };
    } else {
      slot(key).handler = Handler(std::move(handler));
    }
  }
  void Enable(TrapKey key);
  // A disabled key is an ordinary extended key again; a press taken and not yet served is
  // forgotten.
  void Disable(TrapKey key);
  void EnableAll();
  void DisableAll();
  bool Enabled(TrapKey key) const { return slot(key).enabled; }

  // True when the key is an enabled trapped key; the press is then remembered for Serve.
  bool Take(const pc::KeyPress& key);
  // Runs the handler of every remembered press, F1 first; returns what their ends tell.
  TrapEnd Serve();
  bool AnyPending() const;

 private:
  struct Slot {
    Handler handler;
    bool enabled = false;
    bool pending = false;
  };
  Slot& slot(TrapKey k) { return slots_[static_cast<int>(k)]; }
  const Slot& slot(TrapKey k) const { return slots_[static_cast<int>(k)]; }
  std::array<Slot, 3> slots_;
};

}  // namespace kv
