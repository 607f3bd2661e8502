// The settings fields and targets the launcher's settings tests name.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "domain/settings_state.hpp"
#include "qv_stream/settings_schema.hpp"

namespace qv_launcher::settings_fixture {

inline constexpr settings_view::SettingsTarget kClient[] = {settings_view::SettingsTarget::Client};
inline constexpr settings_view::SettingsTarget kHost[] = {settings_view::SettingsTarget::Host};
inline constexpr settings_view::SettingsTarget kBoth[] = {settings_view::SettingsTarget::Client,
                                                          settings_view::SettingsTarget::Host};

// The field of the settings page with this key; a key both the viewer and the host
// have ("no-audio") is the viewer's.
inline const qv_stream::settings::SettingField& field(std::string_view key) {
  namespace schema = qv_stream::settings;
  for (auto table : {std::span<const schema::SettingField>(schema::account_fields::F),
                     std::span<const schema::SettingField>(schema::client_fields::F),
                     std::span<const schema::SettingField>(schema::host_fields::F),
                     std::span<const schema::SettingField>(schema::network_fields::F),
                     std::span<const schema::SettingField>(schema::hotkey_fields::F)})
    for (const auto& f : table)
      if (f.key == key) return f;
  throw std::logic_error("no field " + std::string(key));
}

}  // namespace qv_launcher::settings_fixture
