// The Settings page's state: the saved copies of the two settings files the page edits
// (client configuration and user host configuration), unsaved texts, per-field and
// per-file errors, notices and the Open at Login status; and write_and_save, which
// merges one field's change into each file as it is on disk at that moment.
// One per App, UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/action.hpp"
#include "domain/audio_state.hpp"
#include "qv/error.hpp"
#include "qv_stream/login_item.hpp"
#include "qv_stream/settings.hpp"
#include "qv_stream/settings_schema.hpp"

namespace qv_launcher::settings_view {

enum class SettingsTarget : std::uint8_t { Client = 0, Host = 1 };
enum class SettingsTab : std::uint8_t { General = 0, ConnectionDefaults = 1, Host = 2, Advanced = 3 };

// "client configuration" / "host configuration", as written (translated when shown).
std::string_view target_label(SettingsTarget target);

// Open at Login as last read; NotRead before the first reading.
enum class LoginStatus : std::uint8_t { Enabled = 0, NotRegistered = 1, NeedsApproval = 2, Unavailable = 3, NotRead = 4 };

struct FieldKey {
  std::string key;
  SettingsTarget target = SettingsTarget::Client;
  bool operator==(const FieldKey&) const = default;
};
struct FieldKeyHash {
  std::size_t operator()(const FieldKey& k) const {
    return std::hash<std::string>()(k.key) ^ (static_cast<std::size_t>(k.target) * 0x9e3779b97f4a7c15ull);
  }
};
using FieldTexts = std::unordered_map<FieldKey, std::string, FieldKeyHash>;

// Where the two files are; the profile's by default.
struct SettingsPaths {
  std::filesystem::path client;
  std::filesystem::path host;
  static SettingsPaths profile();
};

// The launcher's login item, replaceable in tests.
struct LoginItem {
  std::function<qv_stream::login_item::MainAppStatus()> status;
  std::function<qv::Status(bool supported, bool changed, bool wanted)> reconcile;
  static LoginItem system();
};

struct WriteResult {
  bool client = false;
  bool host = false;
  bool operator==(const WriteResult&) const = default;
};

class SettingsState {
 public:
  // Reads both files and the Open at Login status.
  static SettingsState load(SettingsPaths paths = SettingsPaths::profile(), LoginItem login = LoginItem::system());
  // Nothing read; stands in while the real state is lent out.
  static SettingsState empty(SettingsPaths paths = SettingsPaths::profile(), LoginItem login = LoginItem::system());

  void reload_target(SettingsTarget target);
  void replace_saved(SettingsTarget target, qv_stream::settings::Conf conf);
  // Reloads both files and the Open at Login status unless a text edit is pending.
  void reload_if_clean();
  // Stores the field's UI value into every target (Client before Host): all or none as
  // far as reading and validation can tell; only the keys this edit changes are merged
  // into each file as it is on disk now.
  WriteResult write_and_save(const qv_stream::settings::SettingField& field, std::string_view value,
                             std::span<const SettingsTarget> targets);
  // Carries out a row's save: write_and_save into its files, Open at Login brought in
  // line after an "auto-start" save, a committed text's edit dropped once every file
  // was written.
  WriteResult save(const actions::SaveSetting& request);
  void clear_field_errors(std::string_view key, std::span<const SettingsTarget> targets);
  // Brings the login item in line with the saved "auto-start" after a client write.
  void sync_open_at_login(bool client_written);
  void refresh_open_at_login_status();

  const qv_stream::settings::Conf& saved(SettingsTarget target) const {
    return target == SettingsTarget::Client ? client : host;
  }
  const std::filesystem::path& path(SettingsTarget target) const {
    return target == SettingsTarget::Client ? paths_.client : paths_.host;
  }
  std::optional<std::string> edit(std::string_view key, SettingsTarget target) const;
  std::optional<std::string> field_error(std::string_view key, SettingsTarget target) const;
  std::optional<std::string> read_error(SettingsTarget target) const;

  audio_view::State audio;
  std::string search;
  qv_stream::settings::Conf client;
  qv_stream::settings::Conf host;
  std::optional<std::string> save_error;
  std::optional<std::string> notice;  // the language choice's and the host shortcuts' outcome
  bool notice_failed = false;          // the notice says why something was not done
  std::optional<std::string> open_at_login_note;
  FieldTexts edits;
  // The rows' changes (a text committed, a switch, a pick) and the page's other Actions
  // that met another in their frame, oldest first: the page returns one a frame.
  std::deque<Action> waiting;
  FieldTexts field_errors;
  std::unordered_map<SettingsTarget, std::string> read_errors;
  SettingsTab tab = SettingsTab::General;
  LoginStatus open_at_login = LoginStatus::NotRead;

 private:
  SettingsState(SettingsPaths paths, LoginItem login) : paths_(std::move(paths)), login_(std::move(login)) {}

  // Constant after construction
  SettingsPaths paths_;
  LoginItem login_;
};

// "Could not load {target} ({path}): {error}" / "Could not save …", composed (i18n::compose):
// drawn in the frame's language, the target label too.
std::string load_failure(SettingsTarget target, const std::filesystem::path& path, const qv::Error& error);
std::string save_failure(SettingsTarget target, const std::filesystem::path& path, const qv::Error& error);

}  // namespace qv_launcher::settings_view
