// The rules for what the user types that both the pages and the jobs check: an e-mail
// address, a company ID and registration key, and the Computer Name this computer is
// registered under. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/settings_state.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher::account_view {

inline constexpr std::size_t kMaxEmailBytes = 320;

// At most 320 bytes, no control character, exactly one '@' that is neither first nor last.
bool email_input_valid(std::string_view text);

}  // namespace qv_launcher::account_view

namespace qv_launcher::registration_card {

// 1 to 128 ASCII letters, digits, "_" or "-".
bool company_id_valid(std::string_view id);
// Exactly 64 digits or lower-case "a" to "f".
bool registration_key_valid(std::string_view key);

}  // namespace qv_launcher::registration_card

namespace qv_launcher::settings_view {

// The host settings' Computer Name field.
const qv_stream::settings::SettingField& registration_name_field();
// The saved Computer Name (or `fallback` when none is saved) when the schema accepts it.
std::optional<std::string> resolved_company_computer_name(const qv_stream::settings::Conf& host,
                                                          std::string_view fallback);
// The Computer Name to register with, or why it cannot be used (English, translated
// when drawn).
std::expected<std::string, std::string_view> company_host_registration_name(const SettingsState& settings,
                                                                            std::string_view fallback);

}  // namespace qv_launcher::settings_view
