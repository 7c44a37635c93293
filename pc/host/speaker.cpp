// The speaker through ALSA: a square wave like the PC speaker's, played on a worker
// thread that takes no signals. A missing or unusable device, or a worker the system does
// not start, is never an error and prints nothing.
#include "pc/host/speaker.h"

#include <alsa/asoundlib.h>
#include <signal.h>

#include <cmath>
#include <cstdarg>
#include <system_error>
#include <vector>

#include "pc/sys/exit_handlers.h"

namespace pc::host {
namespace {

// Play puts tones in a queue under mutex_, and Run takes them out on the worker, which starts with
// the first tone and opens the device for it. Once device_ is kMissing it stays so, and Play turns
// tones into bell requests without queueing them. Only the worker uses pcm_ until the destructor
// has joined it.
constexpr unsigned kRate = 44100;
constexpr int16_t kAmplitude = 6000;
constexpr size_t kMaxQueued = 16;

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

Speaker::~Speaker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // Waits out a tone still playing; the device may be closed only after that.
  if (worker_.joinable()) worker_.join();
  if (pcm_) snd_pcm_close(static_cast<snd_pcm_t*>(pcm_));
}

void Speaker::Play(double frequency, double seconds) {
  // Written as negations so that NaN is refused too.
  if (!(frequency > 0) || !(seconds > 0)) return;
  if (device_.load() == Device::kMissing) {
    if (seconds >= kBellSeconds) RequestBell();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A full queue drops the new tone rather than make the caller wait.
    if (queue_.size() >= kMaxQueued) return;
    if (!worker_.joinable() && !StartWorker()) {
      device_.store(Device::kMissing);
      if (seconds >= kBellSeconds) RequestBell();
      return;
    }
    queue_.push_back({frequency, seconds});
  }
  wake_.notify_one();
}

bool Speaker::StartWorker() {
  // The worker takes no signals: their handlers run on the main thread, once.
  sigset_t saved;
  // A new thread inherits its creator's signal mask, so the signals are blocked before the start
  // and the caller's mask is put back after it, also on failure.
  pthread_sigmask(SIG_SETMASK, nullptr, &saved);
  sys::BlockAsynchronousSignals();
  bool started = true;
  try {
    worker_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return started;
}

void Speaker::RequestBell() {
  bellRequests_.fetch_add(1);
  if (bellRequested_) bellRequested_();
}

bool Speaker::TakeBellRequest() {
  int n = bellRequests_.load();
  while (n > 0) {
    // A failed exchange reloads n, so the count never drops below zero.
    if (bellRequests_.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

void Speaker::Run() {
  for (;;) {
    Tone tone;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      // Copied out so that the lock is free while the tone plays.
      tone = queue_.front();
      queue_.pop_front();
    }
    if (device_.load() == Device::kUnknown)
      device_.store(OpenDevice() ? Device::kOpen : Device::kMissing);
    if (device_.load() == Device::kOpen) {
      PlayTone(tone);
    } else if (tone.seconds >= kBellSeconds) {
      RequestBell();
    }
  }
}

bool Speaker::OpenDevice() {
  snd_lib_error_set_handler(QuietAlsa);
  snd_pcm_t* pcm = nullptr;
  // Opened non-blocking so that a busy device fails at once; blocking mode then returns for the
  // writes.
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  if (snd_pcm_nonblock(pcm, 0) < 0 ||
      snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                         50000) < 0) {
    snd_pcm_close(pcm);
    return false;
  }
  pcm_ = pcm;
  return true;
}

void Speaker::PlayTone(const Tone& tone) {
  auto* pcm = static_cast<snd_pcm_t*>(pcm_);
  size_t frames = static_cast<size_t>(tone.seconds * kRate);
  if (frames == 0) return;
  std::vector<int16_t> samples(frames);
  double period = kRate / tone.frequency;
  // At 441 Hz the period is 100 samples: 0 to 49 high, 50 to 99 low.
  for (size_t i = 0; i < frames; ++i)
    samples[i] = std::fmod(static_cast<double>(i), period) < period / 2 ? kAmplitude : -kAmplitude;
  // The drain that ended the previous tone left the stream stopped.
  if (snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED) snd_pcm_prepare(pcm);
  size_t done = 0;
  while (done < frames) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm, samples.data() + done, frames - done);
    if (n < 0) {
      // After a recovered underrun, writing resumes at done; otherwise the rest is dropped.
      if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) return;
      continue;
    }
    done += static_cast<size_t>(n);
  }
  snd_pcm_drain(pcm);
}

}  // namespace pc::host
