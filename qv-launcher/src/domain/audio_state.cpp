/*
 * Brings the audio section's state up to date, first with the saved preferences, then with the
 * running job's result. The order matters: a preference change raises the generation before the
 * job is compared with it, so a speaker test begun under generation 3 is dropped in the same call
 * that moves the state to 4. Discovery results count whatever the generation.
 */
#include "domain/audio_state.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace qv_launcher::audio_view {

bool take_results(State& state, const qv_stream::settings::Conf& client) {
  bool changed = false;
  auto read = qv_stream::audio_out::OutputPreferences::from_conf(client);
  // Preferences that cannot be read count as none, so failing again on the next call is no new
  // change.
  auto prefs = read ? std::optional(std::move(*read)) : std::nullopt;
  if (prefs != state.preferences) {
    state.preferences = std::move(prefs);
    ++state.generation;
    changed = state.status.has_value();  // the section shows no status any more
    state.status.reset();
  }
  if (!state.job) return changed;
  Job& job = *state.job;
  const bool current = job.kind == Job::Kind::Discovery || job.generation == state.generation;
  if (auto message = job.rx.try_recv()) {
    state.job.reset();
    if (!current) return true;  // the preferences changed under the test
    if (auto* outputs = std::get_if<Outputs>(&*message)) {
      state.outputs = std::move(outputs->names);
      state.discovered = true;
      state.discovery_error.reset();
    } else if (auto* failed = std::get_if<DiscoveryFailed>(&*message)) {
      state.discovery_error = std::move(failed->error);
    } else if (auto* test = std::get_if<SpeakerTest>(&*message)) {
      constexpr std::string_view kHeard =
          "Speaker test finished. Confirm that you heard the tone from the intended output.";
      state.status = test->error ? Status{std::move(*test->error), true} : Status{std::string(kHeard), false};
    }
    return true;
  }
  // Asked only after try_recv gave nothing, so a result already waiting is taken first. kind is
  // copied because the reset destroys the job.
  if (job.rx.disconnected()) {
    const Job::Kind kind = job.kind;
    state.job.reset();
    if (kind == Job::Kind::Discovery)
      state.discovery_error = "Output discovery stopped unexpectedly. Refresh to try again.";
    else if (current)
      state.status = Status{"Speaker test stopped unexpectedly. You can try again.", true};
    return true;
  }
  return changed;
}

}  // namespace qv_launcher::audio_view
