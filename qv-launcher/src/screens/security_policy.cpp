/*
 * Puts the flags a running host reports beside the flags saved for its next start and marks the
 * rows where they disagree. The view fills in stages: an early return leaves the later fields at
 * their defaults, so pid, age and rows carry meaning only in the Reported state.
 */
#include "screens/security_policy.hpp"

namespace qv_launcher::security_view {

RuntimePolicyView runtime_policy_view(const std::optional<qv_stream::host_actions::Snapshot>& snapshot,
                                      const settings_view::SettingsState& settings, const qv::Clock& clock) {
  RuntimePolicyView view;
  if (!snapshot) return view;
  view.report = PolicyReport::NotReported;
  if (!snapshot->runtime_policy) return view;
  view.report = PolicyReport::Reported;
  view.pid = snapshot->pid;
  const std::uint64_t now = clock.wall_ms();
  // A status dated ahead of this clock is as fresh as it gets, not a huge age.
  view.age_seconds = now > snapshot->updated_ms ? (now - snapshot->updated_ms) / 1000 : 0;

  const auto& policy = *snapshot->runtime_policy;
  // When the settings file has a read error, the saved side stays empty and no row can be marked
  // as different.
  const bool readable = !settings.read_error(settings_view::SettingsTarget::Host);
  const auto& saved = settings.saved(settings_view::SettingsTarget::Host);
  // Only the key's presence counts, not its value. The "no-" keys are negated: with "no-audio"
  // saved, Host audio reads false, and a host reporting true makes the row differ.
  const auto present = [&](std::string_view key) { return saved.get(key).has_value(); };
  const auto row = [&](std::string_view label, std::optional<bool> host, bool saved_value) {
    PolicyRow r{label, host, readable ? std::optional(saved_value) : std::nullopt};
    r.differs = r.host && r.saved && *r.host != *r.saved;
    return r;
  };
  view.rows = {
      row("Local approval required", policy.local_approval_required, present("require-local-approval")),
      row("Keyboard and mouse", policy.input_enabled, !present("no-input")),
      row("Clipboard", policy.clipboard_enabled, !present("no-clipboard")),
      row("Host audio", policy.audio_enabled, !present("no-audio")),
  };
  return view;
}

}  // namespace qv_launcher::security_view
