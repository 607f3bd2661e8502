/*
 * Runs output discovery and speaker tests as background jobs, each sending one result through a
 * channel. refresh and test make the channel, give its sender to the job and keep the receiver in
 * state.job once the job has started; a refusal becomes text in the state instead. The job bodies
 * own their factory, preferences and sender and never touch the state.
 */
#include "jobs/audio.hpp"

#include <pthread.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/i18n.hpp"

namespace qv_launcher::jobs::audio {

namespace {

// `busy` is the refusal while the kind's last job still runs: one of our sentences, so
// the window can show it in its language.
qv::Status start(JobRunner& runner, const JobKind& kind, std::string_view busy, JobRunner::Body body) {
  // Success says only that the job was started; what it finds arrives through the channel.
  auto started = runner.start(kind, std::move(body));
  if (!started) return std::unexpected(std::move(started.error()));
  if (!*started) return qv::fail(std::string(busy));
  return {};
}

}  // namespace

qv::Status start_discovery(JobRunner& runner, BackendFactory backend, qv::Sender<audio_view::JobResult> tx) {
  // Linux limits a thread name to 15 characters, which "audio-discovery" fills exactly; a longer
  // name would be refused and not set.
  return start(runner, kDiscovery, "the audio output discovery is still running",
               [backend = std::move(backend), tx = std::move(tx)](std::stop_token) {
                 ::pthread_setname_np(::pthread_self(), "audio-discovery");
                 // The factory is called on the job's thread, and what it returns lives until this
                 // statement ends, so through the whole listing.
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
      runner, kSpeakerTest, "the speaker test is still running",
      [backend = std::move(backend), prefs = std::move(prefs), tx = std::move(tx)](std::stop_token) {
        ::pthread_setname_np(::pthread_self(), "speaker-test");
        auto played = qv_stream::audio_out::test_output(*backend(), prefs);
        (void)tx.send(audio_view::SpeakerTest{played ? std::nullopt : std::optional(played.error().to_string())});
      });
}

void refresh(audio_view::State& state, JobRunner& runner, BackendFactory backend) {
  using audio_view::Job;
  auto channel = qv::make_channel<audio_view::JobResult>();
  // A refused start leaves state.job alone, so a discovery still running keeps its receiver and
  // can deliver its result.
  if (auto started = start_discovery(runner, std::move(backend), std::move(channel.tx)); !started) {
    state.discovery_error =
        i18n::compose("Could not start output discovery: {error}", {{"error", started.error().to_string()}});
    return;
  }
  state.job = Job{Job::Kind::Discovery, 0, std::move(channel.rx)};
  state.discovery_error.reset();
}

void test(audio_view::State& state, JobRunner& runner, BackendFactory backend,
          qv_stream::audio_out::OutputPreferences prefs) {
  using audio_view::Job;
  auto channel = qv::make_channel<audio_view::JobResult>();
  if (auto started = start_speaker_test(runner, std::move(backend), std::move(prefs), std::move(channel.tx));
      !started) {
    state.status = audio_view::Status{
        i18n::compose("Could not start speaker test: {error}", {{"error", started.error().to_string()}}),
        true};
    return;
  }
  // Discovery records a constant 0, while a test records the generation at its start, so a later
  // change of state.generation can be told from it.
  state.job = Job{Job::Kind::SpeakerTest, state.generation, std::move(channel.rx)};
  state.status.reset();
}

}  // namespace qv_launcher::jobs::audio
