// The host's speaker: tones played through the sound system by a worker thread that opens the
// device when the display starts and keeps a stream running while tones come, so that a tone
// never holds up the screens, starts at once and is played whole. Without a sound device, or
// without the thread (a process limit), a tone asks for the terminal bell instead; a click
// stays silent. No end of the program waits long on the sound system.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pc::host {

class Speaker {
 public:
  // bellRequested is called, from any thread, when a bell request is added, so that the
  // thread that owns the terminal looks at TakeBellRequest soon.
  explicit Speaker(std::function<void()> bellRequested = {});
  // Lets a tone still in the device play out while the end allows (kEndWaitNs from
  // Finish, or from here), then closes the device; a worker that the sound system holds
  // longer is left behind to end with the process.
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Starts the worker, which opens the device at once; returns at once.
  void Open();
  // Queues a tone and returns at once.
  void Play(double frequency, double seconds);
  // True once for every tone that should have rung the bell since the last call: the
  // bell belongs to the terminal, which only the main thread touches.
  bool TakeBellRequest();
  // The program is ending: the worker plays out what is in the device and closes it,
  // while the caller does the rest of its end. Returns at once.
  void Finish();

  // How a tone started: from Play until the worker took it (wakeNs) and until its first
  // frame went to the device (writtenNs, later where the device took no frames); the
  // speaker's silence ahead of it that the device had not yet played (silenceFrames), and
  // what else the device held ahead of it (deviceFrames), at the device's rate. The speaker
  // adds wakeNs and silenceFrames to the device's own latency.
  struct ToneStart {
    uint64_t wakeNs = 0;
    uint64_t writtenNs = 0;
    int64_t silenceFrames = 0;
    int64_t deviceFrames = 0;
    unsigned rate = 0;
  };
  // The starts of the tones played so far (the last 64).
  std::vector<ToneStart> ToneStarts() const;

  // Tones at least this long ring the bell where no device opens; shorter ones are clicks.
  static constexpr double kBellSeconds = 0.5 / 18.2;
  // How long the end of the program waits at most for the sound system.
  static constexpr uint64_t kEndWaitNs = 50000000;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  bool started_ = false;
};

}  // namespace pc::host
