// The permissions and diagnostics page's state and the report the user may export
// from it: what the last non-prompting check found, and the export dialog's path and
// outcome. The report holds nothing that identifies the user or the machine.
// UI thread; the functions do at most one small file write.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "qv/clock.hpp"

namespace qv_launcher::diagnostics_view {

// One code per check; a check yields 1 to 3.
enum class Code : std::uint8_t { NotChecked = 0, Granted = 1, NotGranted = 2, Unknown = 3 };
// Screen Recording, Accessibility, Local Network, Microphone, protected service.
using Codes = std::array<Code, 5>;

struct State {
  std::optional<std::uint64_t> observed_at;  // Unix seconds of the last check
  std::optional<std::chrono::steady_clock::time_point> observed_instant;
  std::optional<Codes> codes;
  std::optional<std::string> export_message;  // composed; translated when drawn
  std::optional<std::string> export_path;  // present exactly while the dialog is open
};

// The protected service's code: validated only when its configuration names this
// effective user and that user is not root; unknown without a readable configuration.
Code protected_service_code(std::optional<std::uint32_t> configured_uid, std::uint32_t euid);

// Runs the non-prompting checks and stores their codes and times.
void refresh(State& state, const qv::Clock& clock = qv::system_clock());

// The fourteen-line report, made afresh on every call.
std::string report_text(const State& state, const qv::Clock& clock = qv::system_clock());

// "Quorvel-diagnostics-{seconds}.txt" beside `settings_file`, or in "." without a parent.
std::filesystem::path default_export_path(const std::filesystem::path& settings_file, const qv::Clock& clock);

// Opens the dialog on the default path; the last message stays.
void begin_export(State& state, const qv::Clock& clock = qv::system_clock());
void cancel_export(State& state);
// Writes the report to the dialog's path as a new file, never replacing anything there.
// Success closes the dialog; a failure keeps it open. Either way the message says so.
void save_export(State& state, const qv::Clock& clock = qv::system_clock());

}  // namespace qv_launcher::diagnostics_view
