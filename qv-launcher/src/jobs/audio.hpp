// The audio section's two jobs: listing the output devices and playing the speaker
// test, each sending exactly one audio_view::JobResult. Whoever holds the receiver
// learns of a job that ended without a result by the channel's disconnection.
// Started on the UI thread; the bodies get copies only.
#pragma once

#include <functional>
#include <memory>

#include "core/job_runner.hpp"
#include "domain/audio_state.hpp"
#include "qv_stream/audio_out.hpp"

namespace qv_launcher::jobs::audio {

inline constexpr JobKind kDiscovery{"audio output discovery", JobPolicy::OneAtATime};
inline constexpr JobKind kSpeakerTest{"speaker test", JobPolicy::OneAtATime};

// Makes the audio library for one job, on the job's thread.
using BackendFactory = std::function<std::unique_ptr<qv_stream::audio_out::Backend>()>;

// An error when the job did not start: one of its kind still runs, or the system
// could not make its thread (the system's reason).
qv::Status start_discovery(JobRunner& runner, BackendFactory backend, qv::Sender<audio_view::JobResult> tx);
qv::Status start_speaker_test(JobRunner& runner, BackendFactory backend, qv_stream::audio_out::OutputPreferences prefs,
                              qv::Sender<audio_view::JobResult> tx);

// Starts the output discovery for the audio section: the section waits for its result,
// or shows why it did not start.
void refresh(audio_view::State& state, JobRunner& runner, BackendFactory backend);
// Starts the speaker test with `prefs`; its result counts while the preferences stay
// as they are.
void test(audio_view::State& state, JobRunner& runner, BackendFactory backend,
          qv_stream::audio_out::OutputPreferences prefs);

}  // namespace qv_launcher::jobs::audio
