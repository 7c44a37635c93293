// The speaker through ALSA: a square wave like the PC speaker's, played on a worker thread
// that takes no signals. The worker opens the "default" device at once and, from a tone on,
// keeps its stream running with silence between tones, written just ahead of the device, so
// that the next tone starts as soon as it comes and nothing but silence is ever dropped; the
// stream stops once it has been silent a while. A device that keeps no time of its own (the
// null device under the file plugin) is paced by the monotonic clock. A missing or unusable
// device, or a worker the system does not start, is never an error and prints nothing.
#include "pc/host/speaker.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "pc/sys/clock.h"
#include "pc/sys/exit_handlers.h"

namespace pc::host {
namespace {

constexpr unsigned kRate = 44100;
constexpr int16_t kAmplitude = 6000;
constexpr size_t kMaxQueued = 16;
// The device's period and buffer as asked for: a short period, so that the silence ahead of
// the device stays short, and a buffer that holds the longest tone whole.
constexpr unsigned kPeriodUs = 4000;
constexpr unsigned kBufferUs = 250000;
// Silence is kept this far ahead of the device, at least a period and this much more.
constexpr uint64_t kLeadNs = 8000000;
constexpr uint64_t kLeadBeyondPeriodNs = 4000000;
// Silence that follows every tone at once: a sound server that runs short of frames makes up
// for it by playing its last ones again over what follows them, and the last ones are then
// this silence, never the end of a tone.
constexpr uint64_t kTailNs = 8000000;
// How often a running stream is looked after.
constexpr uint64_t kFillIntervalNs = 4000000;
// A stream silent this long stops; the next tone starts it again.
constexpr uint64_t kLingerNs = 1500000000;
constexpr size_t kKeptToneStarts = 64;
// The worker's stack: the sound library's plugins run on it.
constexpr size_t kWorkerStack = 512 * 1024;

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

uint64_t Now() { return sys::MonotonicNs(); }

std::chrono::steady_clock::time_point AtMonotonicNs(uint64_t ns) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

struct Speaker::Shared {
  enum class Device { kUnknown, kOpen, kMissing };
  struct Tone {
    double frequency;
    double seconds;
    uint64_t queuedNs;
  };

  std::mutex mutex;
  std::condition_variable wake;      // a tone or the end for the worker
  std::condition_variable finished;  // the worker has closed the device
  std::deque<Tone> queue;
  bool stopping = false;
  uint64_t stopDeadlineNs = 0;
  bool done = false;
  std::deque<ToneStart> starts;
  std::atomic<Device> device{Device::kUnknown};
  std::atomic<int> bellRequests{0};
  std::function<void()> bellRequested;

  void RequestBell() {
    bellRequests.fetch_add(1);
    if (bellRequested) bellRequested();
  }
  void BellFor(const Tone& tone) {
    if (tone.seconds >= kBellSeconds) RequestBell();
  }
};

namespace {

using Shared = Speaker::Shared;

// The worker's side: the device and the stream, touched by the worker thread only.
class Stream {
 public:
  explicit Stream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void Run();

 private:
  bool Open();
  void Close();
  void Add(const Shared::Tone& tone);
  void Start(uint64_t now);
  void Stop();
  void Fill(uint64_t now);
  // Frames the device holds that it has not played yet; -1 when it has failed.
  int64_t Queued();
  // Writes up to n frames; how many went. A failure the device cannot recover from ends it.
  int64_t Write(const int16_t* frames, int64_t n);
  bool Recover(int error);
  bool ToneInDevice();
  void Fail();

  std::shared_ptr<Shared> shared_;
  snd_pcm_t* pcm_ = nullptr;
  unsigned rate_ = kRate;
  int64_t bufferFrames_ = 0;
  int64_t leadFrames_ = 0;
  int64_t tailFrames_ = 0;
  int64_t tailLeft_ = 0;  // of the silence after the last tone, still to write
  std::vector<int16_t> silence_;
  // The tones' frames still to write, and where each tone begins among them.
  std::vector<int16_t> pending_;
  size_t pendingAt_ = 0;
  struct Begin {
    size_t at;
    uint64_t queuedNs;
    uint64_t takenNs;
  };
  std::deque<Begin> begins_;
  bool running_ = false;
  bool clockKnown_ = false;
  bool clockless_ = false;
  uint64_t startNs_ = 0;
  int64_t written_ = 0;           // frames written since the stream started
  int64_t silenceSinceTone_ = 0;  // frames of silence written after the last tone's
  uint64_t lastToneNs_ = 0;
};

bool Stream::Open() {
  snd_lib_error_set_handler(QuietAlsa);
  if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    pcm_ = nullptr;
    return false;
  }
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_sw_params_alloca(&sw);
  unsigned period = kPeriodUs, buffer = kBufferUs;
  snd_pcm_uframes_t periodFrames = 0, bufferFrames = 0;
  bool ok = snd_pcm_hw_params_any(pcm_, hw) >= 0 &&
            snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
            snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE) >= 0 &&
            snd_pcm_hw_params_set_channels(pcm_, hw, 1) >= 0 &&
            snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate_, nullptr) >= 0 &&
            snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer, nullptr) >= 0 &&
            snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period, nullptr) >= 0 &&
            snd_pcm_hw_params(pcm_, hw) >= 0 &&
            snd_pcm_hw_params_get_period_size(hw, &periodFrames, nullptr) >= 0 &&
            snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames) >= 0 && rate_ > 0;
  // Playing starts once a period is written: every tone is followed by more silence than
  // that, so that a tone of a few frames starts at once too.
  ok = ok && snd_pcm_sw_params_current(pcm_, sw) >= 0 &&
       snd_pcm_sw_params_set_start_threshold(pcm_, sw, periodFrames) >= 0 &&
       snd_pcm_sw_params_set_avail_min(pcm_, sw, periodFrames) >= 0 &&
       snd_pcm_sw_params(pcm_, sw) >= 0 && snd_pcm_prepare(pcm_) >= 0;
  if (!ok) {
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    return false;
  }
  bufferFrames_ = static_cast<int64_t>(bufferFrames);
  const auto frames = [this](uint64_t ns) {
    return static_cast<int64_t>(ns * rate_ / 1000000000u);
  };
  leadFrames_ = std::min(
      bufferFrames_,
      std::max(frames(kLeadNs), static_cast<int64_t>(periodFrames) + frames(kLeadBeyondPeriodNs)));
  tailFrames_ =
      std::min(bufferFrames_ / 2, std::max(frames(kTailNs), static_cast<int64_t>(periodFrames)));
  silence_.assign(static_cast<size_t>(bufferFrames_), 0);
  return true;
}

void Stream::Close() {
  if (pcm_ == nullptr) return;
  // Only silence is left in the device, or the end could not wait for the rest.
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
}

void Stream::Fail() {
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
  running_ = false;
  pending_.clear();
  pendingAt_ = 0;
  begins_.clear();
  shared_->device.store(Shared::Device::kMissing);
}

void Stream::Add(const Shared::Tone& tone) {
  if (pendingAt_ == pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
  }
  const size_t frames = static_cast<size_t>(tone.seconds * rate_);
  if (frames == 0) return;
  begins_.push_back({pending_.size(), tone.queuedNs, Now()});
  const double period = rate_ / tone.frequency;
  for (size_t i = 0; i < frames; ++i) {
    pending_.push_back(std::fmod(static_cast<double>(i), period) < period / 2 ? kAmplitude
                                                                              : -kAmplitude);
  }
}

void Stream::Start(uint64_t now) {
  if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(pcm_) < 0) {
    Fail();
    return;
  }
  running_ = true;
  clockKnown_ = false;
  clockless_ = false;
  startNs_ = now;
  written_ = 0;
  silenceSinceTone_ = 0;
  // A stream begins with the silence that a running one keeps ahead of the device: a sound
  // server that starts the stream at once mixes it into what it had mixed already, and the
  // frames that fall there are this silence, never the start of a tone.
  const int64_t went = Write(silence_.data(), leadFrames_);
  written_ += went;
  silenceSinceTone_ += went;
}

void Stream::Stop() {
  // What the device still holds is silence: dropping it cuts nothing.
  snd_pcm_drop(pcm_);
  running_ = false;
  if (snd_pcm_prepare(pcm_) < 0) Fail();
}

bool Stream::Recover(int error) {
  if (snd_pcm_recover(pcm_, error, 1) >= 0) return true;
  Fail();
  return false;
}

int64_t Stream::Queued() {
  snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
  if (avail < 0) {
    if (!Recover(static_cast<int>(avail))) return -1;
    avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) return -1;
  }
  return std::max<int64_t>(0, bufferFrames_ - avail);
}

int64_t Stream::Write(const int16_t* frames, int64_t n) {
  if (n <= 0) return 0;
  const snd_pcm_sframes_t r = snd_pcm_writei(pcm_, frames, static_cast<snd_pcm_uframes_t>(n));
  if (r >= 0) return r;
  if (r != -EAGAIN) Recover(static_cast<int>(r));
  return 0;
}

bool Stream::ToneInDevice() {
  if (pendingAt_ < pending_.size()) return true;
  if (!running_ || clockless_) return false;
  // The frames not yet heard, a sound server's own among them.
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(pcm_, &delay) < 0) delay = Queued();
  return delay > silenceSinceTone_;
}

void Stream::Fill(uint64_t now) {
  int64_t queued = Queued();
  if (queued < 0) return;
  int64_t room = bufferFrames_ - queued;
  const int64_t elapsed = static_cast<int64_t>((now - startNs_) * rate_ / 1000000000u);
  if (pendingAt_ < pending_.size()) {
    // A tone goes to the device whole as soon as there is room for it.
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0) delay = queued;
    // What is ahead of the tone: what the device holds, or by the clock where it keeps none;
    // of that, the silence since the last tone is the speaker's.
    const int64_t held =
        clockless_ ? std::max<int64_t>(0, written_ - elapsed) : std::max<int64_t>(queued, delay);
    const int64_t silence = std::min(held, silenceSinceTone_);
    const int64_t n = std::min<int64_t>(room, static_cast<int64_t>(pending_.size() - pendingAt_));
    const int64_t went = Write(pending_.data() + pendingAt_, n);
    if (pcm_ == nullptr) return;
    if (went > 0) {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      while (!begins_.empty() && begins_.front().at < pendingAt_ + static_cast<size_t>(went)) {
        const Begin& begin = begins_.front();
        const int64_t before = static_cast<int64_t>(begin.at - pendingAt_);
        shared_->starts.push_back({begin.takenNs - std::min(begin.takenNs, begin.queuedNs),
                                   now - std::min(now, begin.queuedNs), silence,
                                   held - silence + before, rate_});
        if (shared_->starts.size() > kKeptToneStarts) shared_->starts.pop_front();
        begins_.pop_front();
      }
    }
    pendingAt_ += static_cast<size_t>(went);
    written_ += went;
    queued += went;
    room -= went;
    if (went > 0) {
      silenceSinceTone_ = 0;
      lastToneNs_ = now;
      tailLeft_ = tailFrames_;
    }
  }
  if (pendingAt_ == pending_.size()) {
    // Silence just ahead of the device: by what it holds, or by the clock where it keeps no
    // time of its own.
    int64_t due = leadFrames_ - queued;
    if (clockless_) due = elapsed + leadFrames_ - written_;
    const int64_t went =
        Write(silence_.data(), std::clamp<int64_t>(std::max(due, tailLeft_), 0, room));
    if (pcm_ == nullptr) return;
    written_ += went;
    silenceSinceTone_ += went;
    tailLeft_ = std::max<int64_t>(0, tailLeft_ - went);
  }
  if (!clockKnown_ && written_ > 0) {
    // A device that takes every frame at once keeps no time.
    clockKnown_ = true;
    clockless_ = snd_pcm_avail_update(pcm_) >= bufferFrames_;
  }
}

void Stream::Run() {
  const bool opened = Open();
  shared_->device.store(opened ? Shared::Device::kOpen : Shared::Device::kMissing);
  for (;;) {
    std::deque<Shared::Tone> tones;
    bool stopping = false;
    uint64_t deadline = 0;
    {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      const auto ready = [this] { return shared_->stopping || !shared_->queue.empty(); };
      if (running_ || pendingAt_ < pending_.size()) {
        shared_->wake.wait_for(lock, std::chrono::nanoseconds(kFillIntervalNs), ready);
      } else {
        shared_->wake.wait(lock, ready);
      }
      tones.swap(shared_->queue);
      stopping = shared_->stopping;
      deadline = shared_->stopDeadlineNs;
    }
    for (const Shared::Tone& tone : tones) {
      if (pcm_ == nullptr) {
        shared_->BellFor(tone);
      } else {
        Add(tone);
      }
    }
    const uint64_t now = Now();
    if (pcm_ == nullptr) {
      if (stopping) break;
      continue;
    }
    if (stopping && (now >= deadline || !ToneInDevice())) break;
    if (!running_ && pendingAt_ < pending_.size()) Start(now);
    if (running_) Fill(now);
    if (running_ && !stopping && now - lastToneNs_ >= kLingerNs && !ToneInDevice()) Stop();
  }
  Close();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->done = true;
  }
  shared_->finished.notify_all();
}

void* RunWorker(void* arg) {
  std::unique_ptr<std::shared_ptr<Shared>> shared(static_cast<std::shared_ptr<Shared>*>(arg));
  Stream stream(*shared);
  shared.reset();
  stream.Run();
  return nullptr;
}

}  // namespace

Speaker::Speaker(std::function<void()> bellRequested) : shared_(std::make_shared<Shared>()) {
  shared_->bellRequested = std::move(bellRequested);
}

Speaker::~Speaker() {
  Finish();
  if (!started_) return;
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // A worker the sound system holds past the deadline ends with the process; it keeps what
  // it uses alive itself.
  shared_->finished.wait_until(lock, AtMonotonicNs(shared_->stopDeadlineNs),
                               [this] { return shared_->done; });
}

void Speaker::Open() {
  if (started_) return;
  started_ = true;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* arg = new std::shared_ptr<Shared>(shared_);
  // The worker takes no signals: their handlers run on the main thread, once.
  sigset_t saved;
  pthread_sigmask(SIG_SETMASK, nullptr, &saved);
  sys::BlockAsynchronousSignals();
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, RunWorker, arg);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  pthread_attr_destroy(&attr);
  if (error == 0) return;
  delete arg;
  shared_->device.store(Shared::Device::kMissing);
  std::deque<Shared::Tone> tones;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    tones.swap(shared_->queue);
    shared_->done = true;
  }
  for (const Shared::Tone& tone : tones) shared_->BellFor(tone);
}

void Speaker::Play(double frequency, double seconds) {
  if (!(frequency > 0) || !(seconds > 0)) return;
  const Shared::Tone tone{frequency, seconds, Now()};
  if (!started_) Open();
  if (shared_->device.load() == Shared::Device::kMissing) {
    shared_->BellFor(tone);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->queue.size() >= kMaxQueued || shared_->stopping) return;
    shared_->queue.push_back(tone);
  }
  shared_->wake.notify_one();
}

void Speaker::Finish() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->stopping = true;
    shared_->stopDeadlineNs = Now() + kEndWaitNs;
  }
  shared_->wake.notify_all();
}

bool Speaker::TakeBellRequest() {
  int n = shared_->bellRequests.load();
  while (n > 0) {
    if (shared_->bellRequests.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

std::vector<Speaker::ToneStart> Speaker::ToneStarts() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return {shared_->starts.begin(), shared_->starts.end()};
}

}  // namespace pc::host
