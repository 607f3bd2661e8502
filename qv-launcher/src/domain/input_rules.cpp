/*
 * Checks typed values by their form alone and settles which Computer Name a registration uses. The
 * name comes from the saved host settings, then from the fallback, and must pass the settings
 * schema either way. Before that lookup, the Settings page's state is checked for anything that
 * makes the saved name unreliable.
 */
#include "domain/input_rules.hpp"

#include <algorithm>
#include <utility>

#include "qv/text.hpp"
#include "qv_stream/settings_schema.hpp"

namespace qv_launcher::account_view {

bool email_input_valid(std::string_view text) {
  if (text.size() > kMaxEmailBytes || qv::text::has_control(text)) return false;
  // Exactly one '@' also means the text is not empty, which front() and back() below rely on. A
  // lone "@" passes here and fails there.
  if (std::count(text.begin(), text.end(), '@') != 1) return false;
  return text.front() != '@' && text.back() != '@';
}

}  // namespace qv_launcher::account_view

namespace qv_launcher::registration_card {

bool company_id_valid(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool registration_key_valid(std::string_view key) {
  return key.size() == 64 &&
         std::ranges::all_of(key, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace qv_launcher::registration_card

namespace qv_launcher::settings_view {

const qv_stream::settings::SettingField& registration_name_field() {
  const auto& fields = qv_stream::settings::host_fields::F;
  // The host field table must keep an entry with the key "name", because the match is dereferenced
  // directly.
  return *std::ranges::find(fields, std::string_view("name"), &qv_stream::settings::SettingField::key);
}

std::optional<std::string> resolved_company_computer_name(const qv_stream::settings::Conf& host,
                                                          std::string_view fallback) {
  const auto& field = registration_name_field();
  std::string value = qv_stream::settings::read(host, field);
  if (value.empty()) value = std::string(fallback);
  if (value.empty()) return std::nullopt;
  // A result from the validation means rejection, so an invalid fallback gives none just as an
  // invalid saved name does.
  if (qv_stream::settings::validate_edit(host, field, value)) return std::nullopt;
  return value;
}

std::expected<std::string, std::string_view> company_host_registration_name(const SettingsState& settings,
                                                                            std::string_view fallback) {
  if (settings.read_error(SettingsTarget::Host))
    return std::unexpected("Computer Name could not be loaded. Fix the Host settings error first.");
  // The lookup below reads saved settings only; with an edit pending, it would register the old
  // name while the page holds a new one.
  if (settings.edit("name", SettingsTarget::Host))
    return std::unexpected("Save Computer Name before registering this computer.");
  if (settings.field_error("name", SettingsTarget::Host))
    return std::unexpected("Fix the Computer Name error before registering this computer.");
  auto name = resolved_company_computer_name(settings.host, fallback);
  if (!name) return std::unexpected("Enter a valid Computer Name before registering this computer.");
  return std::move(*name);
}

}  // namespace qv_launcher::settings_view
