// The host's speaker: tones played through the sound system by a worker thread, so that a
// tone never holds up the screens. Without a sound device, or without the thread (a
// process limit), a tone asks for the terminal bell instead; a click stays silent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pc::host {

class Speaker {
 public:
  // bellRequested is called, from any thread, when a bell request is added, so that the
  // thread that owns the terminal looks at TakeBellRequest soon.
  explicit Speaker(std::function<void()> bellRequested = {})
      : bellRequested_(std::move(bellRequested)) {}
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Queues a tone and returns at once.
  void Play(double frequency, double seconds);
  // True once for every tone that should have rung the bell since the last call: the
  // bell belongs to the terminal, which only the main thread touches.
  bool TakeBellRequest();

  // Tones at least this long ring the bell where no device opens; shorter ones are clicks.
  static constexpr double kBellSeconds = 0.5 / 18.2;

 private:
  enum class Device { kUnknown, kOpen, kMissing };
  struct Tone {
    double frequency;
    double seconds;
  };
  void Run();
  bool OpenDevice();
  void PlayTone(const Tone& tone);
  void RequestBell();
  // Starts the worker; false when the system refuses a thread.
  bool StartWorker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Tone> queue_;
  bool stopping_ = false;
  std::thread worker_;
  std::atomic<Device> device_{Device::kUnknown};
  std::atomic<int> bellRequests_{0};
  std::function<void()> bellRequested_;
  void* pcm_ = nullptr;
};

}  // namespace pc::host
