/*
 * Records what this process can learn of its permissions without prompting, and turns that record
 * into a plain-text report the user can save. A refresh stores the codes and both times in the
 * state; the report only reads them, so exporting never runs the checks again and may describe an
 * older observation. The export path carries the dialog's progress: beginning sets it, saving
 * needs it, and cancelling or a successful save clears it.
 */
#include "domain/diagnostics.hpp"

#include <unistd.h>

#include <string_view>

#include "core/i18n.hpp"
#include "domain/file_failure.hpp"
#include "qv/private_file.hpp"
#include "qv/text.hpp"
#include "qv_platform/permissions.hpp"
#include "qv_stream/mac_session_service.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher::diagnostics_view {

namespace {

// Indexed by the value of Code, so the order must follow the enum: Granted is 1 and picks
// "granted_launcher_only". A new code needs an entry in both tables, since the lookup checks no
// bounds.
constexpr std::string_view kPermissionNames[] = {"not_checked", "granted_launcher_only", "not_granted_launcher_only",
                                                 "unknown_check_required"};
constexpr std::string_view kServiceNames[] = {"not_checked", "validated_current_user", "different_user",
                                              "unavailable_or_invalid"};

std::uint64_t unix_seconds(const qv::Clock& clock) { return clock.wall_ms() / 1000; }

Code granted(bool yes) { return yes ? Code::Granted : Code::NotGranted; }

}  // namespace

// With uid 1000 configured, euid 1000 gives Granted and euid 1001 NotGranted; 0 against 0 is
// NotGranted too, because root is never accepted.
Code protected_service_code(std::optional<std::uint32_t> configured_uid, std::uint32_t euid) {
  if (!configured_uid) return Code::Unknown;
  return *configured_uid == euid && euid != 0 ? Code::Granted : Code::NotGranted;
}

void refresh(State& state, const qv::Clock& clock) {
  Codes codes{};
  codes[0] = granted(qv_platform::permissions::screen_capture_permitted());
  codes[1] = granted(qv_platform::permissions::accessibility_trusted(false));
  // No probe of these exists that would not itself prompt or send traffic.
  codes[2] = Code::Unknown;
  codes[3] = Code::Unknown;
  const auto config = qv_stream::mac_session_service::load_config();
  codes[4] = protected_service_code(config ? std::optional<std::uint32_t>(config->uid) : std::nullopt, ::geteuid());
  state.codes = codes;
  // The age is measured on the steady clock, so setting the system's time does not distort it; the
  // wall time below is only printed.
  state.observed_instant = clock.steady_now();
  state.observed_at = unix_seconds(clock);
}

std::string report_text(const State& state, const qv::Clock& clock) {
  // Before the first refresh there are no codes, and Code{} is 0, so each lookup gives
  // "not_checked".
  const auto code = [&](std::size_t i) { return static_cast<std::size_t>(state.codes ? (*state.codes)[i] : Code{}); };
  std::string observed = "not checked", age = "not checked";
  if (state.observed_at) observed = std::to_string(*state.observed_at);
  if (state.observed_instant) {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - *state.observed_instant);
    // Whole seconds, cut down: 59.9 s prints 59. A negative span prints 0.
    age = std::to_string(std::max<std::int64_t>(since.count(), 0));
  }
  std::string out;
  const auto line = [&](std::string_view a, std::string_view b = {}) {
    out.append(a).append(b).push_back('\n');
  };
  line("Quorvel diagnostic report (schema 1)");
  line("Version: 0.1.0");
  // The build's own system: this launcher runs on Linux.
  line("OS: linux");
  line("Probe scope: launcher process only");
  line("Observed at (Unix seconds, UTC): ", observed);
  line("Observation age (seconds): ", age);
  line("Exported at (Unix seconds, UTC): ", std::to_string(unix_seconds(clock)));
  line("Screen Recording: ", kPermissionNames[code(0)]);
  line("Accessibility: ", kPermissionNames[code(1)]);
  line("Local Network: ", kPermissionNames[code(2)]);
  line("Microphone: ", kPermissionNames[code(3)]);
  line("Protected service configuration: ", kServiceNames[code(4)]);
  line("Host permissions: not verified");
  line("Service runtime: not checked");
  return out;
}

// The name is only as fine as one second: two exports begun within the same second get the same
// path, and the second save is refused if the first file is still there.
std::filesystem::path default_export_path(const std::filesystem::path& settings_file, const qv::Clock& clock) {
  const std::string name = "Quorvel-diagnostics-" + std::to_string(unix_seconds(clock)) + ".txt";
  const auto dir = settings_file.parent_path();
  return (dir.empty() ? std::filesystem::path(".") : dir) / name;
}

void begin_export(State& state, const qv::Clock& clock) {
  const auto path = default_export_path(qv_stream::settings::client_path(), clock);
  state.export_path = qv::text::lossy_utf8(path.native());
  // The form opens clear of the last export's outcome.
  state.export_message.reset();
}

void cancel_export(State& state) { state.export_path.reset(); }

void save_export(State& state, const qv::Clock& clock) {
  if (!state.export_path) return;
  const std::string path = *state.export_path;
  // Created exclusively without following a final link: an existing file, directory
  // or link there is an error and stays as it was.
  if (auto st = qv::private_file::write_new_file(path, report_text(state, clock), 0600); !st) {
    // The path stays set, so the dialog remains open and the user can change it or try again.
    state.export_message =
        i18n::compose("Report was not saved: {error}", {{"error", file_failure::named(st.error(), path)}});
    return;
  }
  state.export_message = i18n::compose("Diagnostic report saved to {path}", {{"path", path}});
  state.export_path.reset();
}

}  // namespace qv_launcher::diagnostics_view
