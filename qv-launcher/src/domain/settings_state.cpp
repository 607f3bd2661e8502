/*
 * Loads the client and host settings files into memory and carries single-field edits back to
 * them. A save goes through write_and_save, which checks every target against a fresh read before
 * it writes, then takes the merged result as the new saved copy. Failures land where the page can
 * look them up: read_errors by file, field_errors by key and file. The login item is reconciled
 * after the write, because the wanted value comes from the saved client copy.
 */
#include "domain/settings_state.hpp"

#include <vector>

#include "core/i18n.hpp"
#include "domain/directory_sync.hpp"
#include "domain/file_failure.hpp"

namespace qv_launcher::settings_view {

namespace {

using qv_stream::settings::Conf;

// A target that passed validation, with its file as read at that moment; the write loop uses conf
// as the base of its edit.
struct Loaded {
  SettingsTarget target;
  Conf conf;
};

// Composed with the file's English label and its failure as values of ours: the UI thread
// draws the whole in the language of that frame.
std::string sentence(std::string_view text, SettingsTarget target, const std::filesystem::path& path,
                     const qv::Error& error) {
  return i18n::compose(text, {{"target", target_label(target)},
                              {"path", path.string()},
                              {"error", file_failure::named(error, path)}});
}

}  // namespace

std::string_view target_label(SettingsTarget target) {
  return target == SettingsTarget::Client ? "client configuration" : "host configuration";
}

std::string load_failure(SettingsTarget target, const std::filesystem::path& path, const qv::Error& error) {
  return sentence("Could not load {target} ({path}): {error}", target, path, error);
}
std::string save_failure(SettingsTarget target, const std::filesystem::path& path, const qv::Error& error) {
  return sentence("Could not save {target} ({path}): {error}", target, path, error);
}

SettingsPaths SettingsPaths::profile() {
  return {qv_stream::settings::client_path(), qv_stream::settings::host_path()};
}

LoginItem LoginItem::system() {
  return {qv_stream::login_item::main_app_status, qv_stream::login_item::reconcile_main_app_at_login};
}

SettingsState SettingsState::load(SettingsPaths paths, LoginItem login) {
  SettingsState state(std::move(paths), std::move(login));
  // A file that cannot be read does not stop the load: its target keeps a default Conf and gets a
  // read_errors entry.
  state.reload_target(SettingsTarget::Client);
  state.reload_target(SettingsTarget::Host);
  state.refresh_open_at_login_status();
  return state;
}

SettingsState SettingsState::empty(SettingsPaths paths, LoginItem login) {
  return SettingsState(std::move(paths), std::move(login));
}

void SettingsState::reload_target(SettingsTarget target) {
  auto conf = Conf::try_load(path(target));
  if (!conf) {
    // The previous baseline stays: what the page shows is not thrown away by a bad read.
    read_errors[target] = load_failure(target, path(target), conf.error());
    return;
  }
  replace_saved(target, std::move(*conf));
  read_errors.erase(target);
}

void SettingsState::replace_saved(SettingsTarget target, Conf conf) {
  (target == SettingsTarget::Client ? client : host) = std::move(conf);
}

void SettingsState::reload_if_clean() {
  // One pending text in either file holds back both reloads and the login status.
  if (!edits.empty()) return;
  reload_target(SettingsTarget::Client);
  reload_target(SettingsTarget::Host);
  refresh_open_at_login_status();
}

WriteResult SettingsState::write_and_save(const qv_stream::settings::SettingField& field, std::string_view value,
                                          std::span<const SettingsTarget> targets) {
  save_error.reset();
  const std::string key(field.key);
  // A directory address that can never answer is refused here, with why: once saved the
  // live sync could only report the server at fault.
  if (key == "signal")
    if (auto why = directory_sync::address_refusal(value)) {
      // Each target gets the refusal, since field_error looks it up by key and target; no file is
      // read or written.
      for (SettingsTarget target : targets) field_errors[{key, target}] = std::string(*why);
      return {};
    }
  // Every target is read and validated before any is written, so a field kept in two
  // files is written to both or to neither.
  std::vector<Loaded> loaded;
  // The loop goes on after a failure, so one try reports the errors of both files.
  bool failed = false;
  for (SettingsTarget target : targets) {
    auto conf = Conf::try_load(path(target));
    if (!conf) {
      const std::string message = load_failure(target, path(target), conf.error());
      read_errors[target] = message;
      field_errors[{key, target}] = message;
      failed = true;
      continue;
    }
    // The file reads again, so its old read error ends even if the value is refused next.
    read_errors.erase(target);
    if (auto refusal = qv_stream::settings::validate_edit(*conf, field, value)) {
      field_errors[{key, target}] = std::move(*refusal);
      failed = true;
      continue;
    }
    loaded.push_back({target, std::move(*conf)});
  }
  // One bad target stops the whole save: with the client file readable and the host file not,
  // neither is written and both results are false.
  if (failed) return {};

  WriteResult result;
  // From here each file stands alone: a failed write does not undo an earlier one, so the result
  // can be client true and host false.
  for (auto& [target, before] : loaded) {
    Conf edited = before;
    qv_stream::settings::write(edited, field, value);
    auto merged = edited.save_changes_checked(path(target), before,
                                              qv_stream::settings::validation_check(field, std::string(value)));
    if (merged) {
      // The saved copy becomes the merged file rather than `edited`, which was built from the
      // earlier read and lacks what changed on disk since.
      replace_saved(target, std::move(*merged));
      field_errors.erase({key, target});
      (target == SettingsTarget::Client ? result.client : result.host) = true;
    } else if (merged.error().kind() == qv::IoKind::InvalidInput) {
      // A refusal of the merged file or of a link: its own words say what to change.
      field_errors[{key, target}] = merged.error().to_string();
    } else {
      const std::string message = save_failure(target, path(target), merged.error());
      field_errors[{key, target}] = message;
      save_error = message;
    }
  }
  return result;
}

WriteResult SettingsState::save(const actions::SaveSetting& request) {
  if (!request.field) return {};
  // Client goes first: the edit of a field kept in both files is erased below under
  // targets.front(), so this order decides which entry goes.
  std::vector<SettingsTarget> targets;
  if (request.client) targets.push_back(SettingsTarget::Client);
  if (request.host) targets.push_back(SettingsTarget::Host);
  const WriteResult r = write_and_save(*request.field, request.value, targets);
  // Runs after a failed client write too; r.client then passes false for `changed`.
  if (request.field->key == "auto-start") sync_open_at_login(r.client);
  // An edit that did not reach every file stays, with its errors, for another try.
  if (request.text_edit && r.client == request.client && r.host == request.host && !targets.empty())
    edits.erase({std::string(request.field->key), targets.front()});
  return r;
}

void SettingsState::clear_field_errors(std::string_view key, std::span<const SettingsTarget> targets) {
  for (SettingsTarget target : targets) field_errors.erase({std::string(key), target});
  save_error.reset();
}

void SettingsState::sync_open_at_login(bool client_written) {
  // `client` holds the merged file after a successful write and the earlier value after a failed
  // one, so this must follow write_and_save.
  const bool wanted = client.has("auto-start");
  auto ok = login_.reconcile(true, client_written, wanted);
  if (!ok) {
    open_at_login_note =
        i18n::compose("Open at Login could not be updated: {error}", {{"error", ok.error().to_string()}});
    // The status is read directly here, because refresh_open_at_login_status would replace or
    // clear the note just set.
    open_at_login = static_cast<LoginStatus>(login_.status());
    return;
  }
  if (client_written) refresh_open_at_login_status();
}

void SettingsState::refresh_open_at_login_status() {
  // The cast goes by number, so LoginStatus must keep the values of the login item's own status: 2
  // becomes NeedsApproval.
  open_at_login = static_cast<LoginStatus>(login_.status());
  switch (open_at_login) {
    case LoginStatus::NeedsApproval:
      open_at_login_note = "Open at Login needs approval in System Settings > General > Login Items.";
      break;
    case LoginStatus::Unavailable:
      open_at_login_note =
          "macOS could not find or access this app's login item. Automatic launch is unavailable; you can still "
          "open Quorvel manually.";
      break;
    default:
      // Also drops the note of an earlier failed reconcile.
      open_at_login_note.reset();
  }
}

std::optional<std::string> SettingsState::edit(std::string_view key, SettingsTarget target) const {
  auto it = edits.find({std::string(key), target});
  // An empty text is still a pending edit; nullopt alone means there is none.
  return it == edits.end() ? std::nullopt : std::optional(it->second);
}
std::optional<std::string> SettingsState::field_error(std::string_view key, SettingsTarget target) const {
  auto it = field_errors.find({std::string(key), target});
  return it == field_errors.end() ? std::nullopt : std::optional(it->second);
}
std::optional<std::string> SettingsState::read_error(SettingsTarget target) const {
  auto it = read_errors.find(target);
  return it == read_errors.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace qv_launcher::settings_view
