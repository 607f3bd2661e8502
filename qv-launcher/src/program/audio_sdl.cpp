/*
 * Plays float audio through SDL and lists the output devices, with one process-wide mutex around
 * each operation. A backend call takes the mutex and starts the audio subsystem; listings stop it
 * again before they return, while a successful open hands both the lock and the subsystem to the
 * stream. The stream then keeps every other operation waiting until it is destroyed. Sound starts
 * only with play(), after which SDL's own thread pulls samples through the callback.
 */
#include "program/audio_sdl.hpp"

#include <SDL.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace qv_launcher {

namespace {

namespace audio_out = qv_stream::audio_out;

// Function-local, so it is built on first use, and all backends share it.
std::mutex& audio_mutex() {
  static std::mutex mu;
  return mu;
}

// Build the message before any further SDL call, which could overwrite the error text.
std::string sdl_error(std::string_view what) { return std::string(what) + ": " + SDL_GetError(); }

// SDL has no error callback: a device it loses (unplugged, or a driver whose writes fail)
// only reads as stopped, while the callback goes on being called into a scratch buffer.
constexpr const char* kDeviceStopped = "the audio output stopped or was removed";

// Expects the subsystem already started by the creator and takes over stopping it. As a std::mutex
// must be unlocked by the thread that locked it, destroy the stream on the thread that opened it,
// and make no backend call from that thread while it lives.
class SdlStream final : public audio_out::Stream {
 public:
  SdlStream(std::unique_lock<std::mutex> lock, audio_out::Backend::Render render, audio_out::Backend::OnError error)
      : lock_(std::move(lock)), render_(std::move(render)), error_(std::move(error)) {}
  // Closing the device first ends the callbacks, which use this object's members. A failed open
  // leaves device_ at 0, yet the subsystem still has to be stopped.
  ~SdlStream() override {
    if (device_) SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  qv::Status open(const char* name) {
    SDL_AudioSpec want{};
    want.freq = audio_out::kToneRate;
    want.format = AUDIO_F32SYS;
    want.channels = audio_out::kToneChannels;
    want.samples = 0;  // the library's default buffer size
    want.callback = &SdlStream::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // A null name picks the default device. The last 0 allows no format changes, so SDL converts
    // and the callback gets the format asked for. The device opens paused, so device_ is set
    // before the callback needs it.
    device_ = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (device_ == 0) return qv::fail(sdl_error("open audio output"));
    return {};
  }
  qv::Status play() override {
    SDL_PauseAudioDevice(device_, 0);
    return {};
  }

 private:
  // On SDL's audio thread. Nothing played on a stopped device counts as rendered.
  static void callback(void* self, Uint8* stream, int len) {
    auto* s = static_cast<SdlStream*>(self);
    // len counts bytes: 4096 of them make 1024 floats.
    const std::span<float> out(reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / sizeof(float));
    if (SDL_GetAudioDeviceStatus(s->device_) == SDL_AUDIO_STOPPED) {
      std::ranges::fill(out, 0.0f);
      // The callback keeps coming after the loss; the flag limits the report to one. error_ runs
      // on the audio thread.
      if (!std::exchange(s->stopped_, true)) s->error_(kDeviceStopped);
      return;
    }
    s->render_(out);
  }
  // Declared first and so destroyed last: the mutex opens only after the device and subsystem are
  // down.
  std::unique_lock<std::mutex> lock_;  // held while the stream lives
  audio_out::Backend::Render render_;
  audio_out::Backend::OnError error_;
  SDL_AudioDeviceID device_ = 0;
  bool stopped_ = false;  // the audio thread's own
};

class SdlBackend final : public audio_out::Backend {
 public:
  qv::Result<std::vector<std::string>> output_names() override {
    std::lock_guard lock(audio_mutex());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return qv::fail(sdl_error("start the audio system"));
    auto names = list();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
  }
  bool has_default_output() override {
    std::lock_guard lock(audio_mutex());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    const bool any = SDL_GetNumAudioDevices(0) != 0;  // -1: the driver cannot list, yet may play
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return any;
  }
  qv::Result<std::unique_ptr<audio_out::Stream>> open(const std::optional<std::string>& device, Render render,
                                                      OnError error) override {
    std::unique_lock lock(audio_mutex());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return qv::fail(sdl_error("start the audio system"));
    if (device) {
      auto names = list();
      // No stream exists yet to stop the subsystem, so both early exits do it themselves.
      if (!names) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return std::unexpected(names.error());
      }
      if (std::ranges::find(*names, *device) == names->end()) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return qv::fail("The selected audio output disappeared.");
      }
    }
    auto stream = std::make_unique<SdlStream>(std::move(lock), std::move(render), std::move(error));
    // On failure the stream's destructor stops the subsystem and releases the lock.
    if (auto ok = stream->open(device ? device->c_str() : nullptr); !ok) return std::unexpected(ok.error());
    return std::unique_ptr<audio_out::Stream>(std::move(stream));
  }

 private:
  // Call with the mutex held and the subsystem started. Unlike has_default_output, it treats a
  // negative count as an error.
  static qv::Result<std::vector<std::string>> list() {
    const int n = SDL_GetNumAudioDevices(0);
    if (n < 0) return qv::fail(sdl_error("list audio outputs"));
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      const char* name = SDL_GetAudioDeviceName(i, 0);
      if (!name) return qv::fail(sdl_error("read an audio output's name"));
      names.emplace_back(name);
    }
    return names;
  }
};

}  // namespace

std::unique_ptr<audio_out::Backend> sdl_audio_backend() { return std::make_unique<SdlBackend>(); }

}  // namespace qv_launcher
