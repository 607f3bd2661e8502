#include "jobs/audio.hpp"

#include <pthread.h>

#include <string>
#include <system_error>

namespace qv_launcher::jobs::audio {

namespace {

qv::Status start(JobRunner& runner, const JobKind& kind, JobRunner::Body body) {
  try {
    if (!runner.start(kind, std::move(body))) return qv::fail("the " + std::string(kind.name) + " is still running");
  } catch (const std::system_error& e) {
    return qv::fail(e.code().message());
  }
  return {};
}

}  // namespace

qv::Status start_discovery(JobRunner& runner, BackendFactory backend, qv::Sender<audio_view::JobResult> tx) {
  return start(runner, kDiscovery, [backend = std::move(backend), tx = std::move(tx)](std::stop_token) {
    ::pthread_setname_np(::pthread_self(), "audio-discovery");
    auto names = qv_stream::audio_out::output_device_names(*backend());
    // A page that went away meanwhile no longer listens; nothing to do then.
    if (names)
      (void)tx.send(audio_view::Outputs{std::move(*names)});
    else
      (void)tx.send(audio_view::DiscoveryFailed{names.error().to_string()});
  });
}

qv::Status start_speaker_test(JobRunner& runner, BackendFactory backend, qv_stream::audio_out::OutputPreferences prefs,
                              qv::Sender<audio_view::JobResult> tx) {
  return start(
      runner, kSpeakerTest,
      [backend = std::move(backend), prefs = std::move(prefs), tx = std::move(tx)](std::stop_token) {
        ::pthread_setname_np(::pthread_self(), "speaker-test");
        auto played = qv_stream::audio_out::test_output(*backend(), prefs);
        (void)tx.send(audio_view::SpeakerTest{played ? std::nullopt : std::optional(played.error().to_string())});
      });
}

}  // namespace qv_launcher::jobs::audio
