// Function-key traps as events.
#include "frontend/screen/key_traps.h"

namespace kv {

void KeyTraps::Enable(TrapKey key) { slot(key).enabled = true; }

void KeyTraps::Disable(TrapKey key) {
  slot(key).enabled = false;
  // Dropped so that a later Enable does not serve an old press.
  slot(key).pending = false;
}

void KeyTraps::EnableAll() {
  for (auto& s : slots_) s.enabled = true;
}

void KeyTraps::DisableAll() {
  for (auto& s : slots_) {
    s.enabled = false;
    s.pending = false;
  }
}

bool KeyTraps::Take(const pc::KeyPress& key) {
  if (key.ch != 0 || key.scan < pc::scan::kF1 || key.scan > pc::scan::kF3) return false;
  Slot& s = slots_[key.scan - pc::scan::kF1];
  if (!s.enabled || !s.handler) return false;
  s.pending = true;
  return true;
}

TrapEnd KeyTraps::Serve() {
  TrapEnd end = TrapEnd::kNothing;
  for (auto& s : slots_) {
    if (s.pending && s.enabled) {
      s.pending = false;
      end = Then(end, s.handler());
    }
  }
  return end;
}

bool KeyTraps::AnyPending() const {
  for (const auto& s : slots_) {
    if (s.pending) return true;
  }
  return false;
}

}  // namespace kv
