// The one registry of the children that run now: a slot for each, holding its process id
// (= its process group's id) and whether the SIGCHLD handler saw it stopped or continued, in
// static memory that the exit handlers and the SIGCHLD handler reach; and the SIGCHLD wake-up
// that the waits for children poll on.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pc::sys {

// The most children that run at once. Every copy of a rating is one child, so kvrate's most
// copies is held to it at compile time.
inline constexpr int kMostRunningChildren = 1024;

// Children by process id, each with the record of its stops; every call is async-signal-safe
// and lock-free. A stop is noted in its child's own slot, so that no stop is lost while its
// child is listed, however many children stop at once.
template <size_t Capacity>
class ChildRegistry {
 public:
  // Takes a slot for a child about to start, which holds no child yet: its number, or -1
  // when every slot is taken.
  int Reserve() {
    for (size_t i = 0; i < Capacity; ++i) {
      uint32_t none = 0;
      if (slots_[i].compare_exchange_strong(none, kReserved)) return static_cast<int>(i);
    }
    return -1;
  }
  // Lists the child started in a reserved slot, with no stop seen.
  void Fill(int slot, pid_t pid) { slots_[slot].store(Pid(pid)); }
  // Gives a reserved slot back.
  void Free(int slot) {
    uint32_t reserved = kReserved;
    slots_[slot].compare_exchange_strong(reserved, 0);
  }
  // Takes the child off the list.
  void Drop(pid_t pid) {
    Update(pid, [](uint32_t) { return 0u; });
  }
  // Notes that the listed child pid stopped or continued (the SIGCHLD handler); nothing for
  // a process that is not listed.
  void NoteStop(pid_t pid) {
    Update(pid, [](uint32_t value) { return value | kStopSeen; });
  }
  // Whether the child's stop was noted since the last call for it; the note is cleared.
  bool TakeStop(pid_t pid) {
    return (Update(pid, [](uint32_t value) { return value & ~kStopSeen; }) & kStopSeen) != 0;
  }
  // Calls visit(pid) for every listed child.
  template <class Visit>
  void EachChild(Visit visit) const {
    for (const std::atomic<uint32_t>& slot : slots_)
      if (const pid_t pid = PidOf(slot.load()); pid != 0) visit(pid);
  }
  // Takes every child off the list, calling visit(pid) for each; reserved slots stay.
  template <class Visit>
  void TakeEachChild(Visit visit) {
    for (std::atomic<uint32_t>& slot : slots_) {
      uint32_t value = slot.load();
      while (PidOf(value) != 0 && !slot.compare_exchange_weak(value, 0)) {
      }
      if (PidOf(value) != 0) visit(PidOf(value));
    }
  }

 private:
  // A process id is below 2^22 on Linux (PID_MAX_LIMIT); the top bit of a slot is its note.
  static constexpr uint32_t kStopSeen = 0x80000000u;
  // A slot taken for a child not yet started: no process id, so that no handler signals it.
  static constexpr uint32_t kReserved = kStopSeen;
  static_assert(std::atomic<uint32_t>::is_always_lock_free);
  static uint32_t Pid(pid_t pid) { return static_cast<uint32_t>(pid) & ~kStopSeen; }
  static pid_t PidOf(uint32_t value) { return static_cast<pid_t>(value & ~kStopSeen); }

  // Replaces the slot of pid by change(slot), again when the handler changed it meanwhile;
  // the slot's value before, 0 when pid is not listed.
  template <class Change>
  uint32_t Update(pid_t pid, Change change) {
    if (pid <= 0) return 0;
    for (std::atomic<uint32_t>& slot : slots_) {
      uint32_t value = slot.load();
      while (value != 0 && PidOf(value) == pid) {
        if (slot.compare_exchange_weak(value, change(value))) return value;
      }
    }
    return 0;
  }

  std::atomic<uint32_t> slots_[Capacity] = {};
};

// The registry of this program's children, as the functions below use it.
// A slot taken before a child's fork, so that a full registry starts no child: its number,
// or -1 when every slot is taken. The child is listed in it once it runs, before anything
// may end it (ListRunningChild), or the slot is given back when the fork failed
// (FreeChildSlot). A child is dropped before it is reaped, so that its id cannot be another
// process's while it is listed.
int ReserveChildSlot();
void ListRunningChild(int slot, pid_t pid);
void FreeChildSlot(int slot);
void DropRunningChild(pid_t pid);
// Whether the SIGCHLD handler saw the child pid stopped or continued since it was listed or
// since the last call for it (the record is then cleared). The signal that reports a stop
// stays pending with its own report while later ones of the same child merge into it, so a
// child that is stopped, continued and ends before its parent looks still counts as stopped,
// where waitid would report only its end.
bool TakeStopSeen(pid_t pid);
// Kills the group of every running child and waits for each; async-signal-safe, for the
// exit handlers and every end that does not go through them.
void EndEveryChildNow();
// Sends sig to the group of every running child (SIGSTOP and SIGCONT for a suspend).
void SignalEveryChildGroup(int sig);
// The descriptor that becomes readable when a child has ended, stopped or continued (the
// SIGCHLD handler is installed with the first call); -1 when it cannot be made.
int ChildWakeFd();
void DrainChildWake();

}  // namespace pc::sys
