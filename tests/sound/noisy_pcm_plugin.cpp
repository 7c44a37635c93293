// A sound device for the tests, loaded by ALSA as a plugin: it takes every frame at once, as
// the null device does, and writes a line on standard error each time its stream starts, as
// a plugin that cannot make its folder does. Its configuration names the line ("message")
// and a file it makes once it has written it ("marker").
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Noisy {
  snd_pcm_ioplug_t io{};
  snd_pcm_uframes_t pointer = 0;
  int pollPipe[2] = {-1, -1};
  std::string message = "kvnoisy: a sound library writes here";
  std::string marker;
};

Noisy* Of(snd_pcm_ioplug_t* io) { return static_cast<Noisy*>(io->private_data); }

int Start(snd_pcm_ioplug_t* io) {
  Noisy* n = Of(io);
  std::fprintf(stderr, "%s\n", n->message.c_str());
  if (!n->marker.empty()) close(open(n->marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  return 0;
}

int Stop(snd_pcm_ioplug_t*) { return 0; }

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  return static_cast<snd_pcm_sframes_t>(Of(io)->pointer);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t*, snd_pcm_uframes_t,
                           snd_pcm_uframes_t size) {
  Noisy* n = Of(io);
  n->pointer = (n->pointer + size) % io->buffer_size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int Prepare(snd_pcm_ioplug_t* io) {
  Of(io)->pointer = 0;
  return 0;
}

int Close(snd_pcm_ioplug_t* io) {
  Noisy* n = Of(io);
  for (int fd : n->pollPipe) close(fd);
  delete n;
  return 0;
}

snd_pcm_ioplug_callback_t Callbacks() {
  snd_pcm_ioplug_callback_t callbacks{};
  callbacks.start = Start;
  callbacks.stop = Stop;
  callbacks.pointer = Pointer;
  callbacks.transfer = Transfer;
  callbacks.close = Close;
  callbacks.prepare = Prepare;
  return callbacks;
}
const snd_pcm_ioplug_callback_t kCallbacks = Callbacks();

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(kvnoisy) {
  (void)root;
  auto* n = new Noisy;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* entry = snd_config_iterator_entry(i);
    const char* id = nullptr;
    const char* value = nullptr;
    if (snd_config_get_id(entry, &id) < 0) continue;
    if (std::strcmp(id, "message") == 0 && snd_config_get_string(entry, &value) >= 0)
      n->message = value;
    if (std::strcmp(id, "marker") == 0 && snd_config_get_string(entry, &value) >= 0)
      n->marker = value;
  }
  // Always ready to take frames: the write side of a pipe.
  if (pipe2(n->pollPipe, O_CLOEXEC) != 0) {
    delete n;
    return -errno;
  }
  n->io.version = SND_PCM_IOPLUG_VERSION;
  n->io.name = "kvnoisy";
  n->io.callback = &kCallbacks;
  n->io.private_data = n;
  n->io.poll_fd = n->pollPipe[1];
  n->io.poll_events = POLLOUT;
  int error = snd_pcm_ioplug_create(&n->io, name, stream, mode);
  if (error < 0) {
    for (int fd : n->pollPipe) close(fd);
    delete n;
    return error;
  }
  static const unsigned int kAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int kFormats[] = {SND_PCM_FORMAT_S16_LE};
  if ((error = snd_pcm_ioplug_set_param_list(&n->io, SND_PCM_IOPLUG_HW_ACCESS, 1, kAccess)) < 0 ||
      (error = snd_pcm_ioplug_set_param_list(&n->io, SND_PCM_IOPLUG_HW_FORMAT, 1, kFormats)) < 0 ||
      (error = snd_pcm_ioplug_set_param_minmax(&n->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
      (error = snd_pcm_ioplug_set_param_minmax(&n->io, SND_PCM_IOPLUG_HW_RATE, 8000, 48000)) < 0 ||
      (error = snd_pcm_ioplug_set_param_minmax(&n->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64,
                                               64 * 1024)) < 0 ||
      (error = snd_pcm_ioplug_set_param_minmax(&n->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
    snd_pcm_ioplug_delete(&n->io);
    return error;
  }
  *pcmp = n->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(kvnoisy);

}  // extern "C"
