#include "domain/settings_state.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/i18n.hpp"
#include "english_text.hpp"
#include "settings_fields.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher::settings_view {
namespace {

namespace fs = std::filesystem;
namespace schema = qv_stream::settings;
using qv_stream::settings::Conf;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

using settings_fixture::field;
using settings_fixture::kBoth;
using settings_fixture::kClient;
using settings_fixture::kHost;

// A login item that remembers what it was asked and answers as scripted.
struct FakeLogin {
  qv_stream::login_item::MainAppStatus status = qv_stream::login_item::MainAppStatus::NotRegistered;
  std::optional<std::string> failure;
  std::vector<std::tuple<bool, bool>> calls;  // (changed, wanted)
  LoginItem item() {
    return {[this] { return status; },
            [this](bool, bool changed, bool wanted) -> qv::Status {
              calls.emplace_back(changed, wanted);
              if (failure) return qv::fail(*failure);
              return {};
            }};
  }
};

struct Profile {
  TempDir dir;
  FakeLogin login;
  SettingsPaths paths{dir / "config", dir / "host.conf"};
  SettingsState load() { return SettingsState::load(paths, login.item()); }
};

TEST(SettingsState, FieldOfTwoFilesIsWrittenToBothOrNeither) {
  Profile p;
  write_file(p.paths.client, "signal = old:1\nkeep = c\n");
  write_file(p.paths.host, "signal = old:1\nkeep = h\n");
  auto state = p.load();
  EXPECT_EQ(state.write_and_save(field("signal"), "new.example:7500", kBoth), (WriteResult{true, true}));
  EXPECT_EQ(read_file(p.paths.client), "signal = new.example:7500\nkeep = c\n");
  EXPECT_EQ(read_file(p.paths.host), "signal = new.example:7500\nkeep = h\n");
  EXPECT_EQ(state.host.get("signal"), "new.example:7500");

  // The host file becomes unreadable (a directory): neither file changes.
  fs::remove(p.paths.host);
  fs::create_directory(p.paths.host);
  EXPECT_EQ(state.write_and_save(field("signal"), "other:1", kBoth), (WriteResult{}));
  EXPECT_EQ(read_file(p.paths.client), "signal = new.example:7500\nkeep = c\n");
  EXPECT_EQ(state.client.get("signal"), "new.example:7500");
  const auto host_error = state.read_error(SettingsTarget::Host);
  ASSERT_TRUE(host_error);
  EXPECT_TRUE(i18n::english(*host_error).starts_with("Could not load host configuration (" + p.paths.host.string() + "): "))
      << *host_error;
  EXPECT_EQ(state.field_error("signal", SettingsTarget::Host), host_error);
  EXPECT_FALSE(state.field_error("signal", SettingsTarget::Client));
  EXPECT_FALSE(state.save_error);
}

// A directory address that can never answer is not saved: each file's row says why, and
// a later address that may answer saves and clears it.
TEST(SettingsState, ADirectoryAddressThatCanNeverAnswerIsRefusedWithWhy) {
  Profile p;
  write_file(p.paths.client, "signal = 10.0.0.1:7500\n");
  write_file(p.paths.host, "signal = 10.0.0.1:7500\n");
  auto state = p.load();
  const struct {
    const char* address;
    const char* why;
  } cases[] = {
      {"wss://quorvel.example%00.evil.example", "The host name is not valid."},
      {"wss://good.example\\@evil.example/v1/registry", "The address is not a valid URL."},
      {"https://dir.example:0", "The port must be a number from 1 to 65535."},
      {"wss://dir%2.example", "The host name is not valid."},
      {"10.0.0.1:0", "A self-hosted directory address is host:port, with a port from 1 to 65535."},
      {"wss://user:secret@dir.example", "The address must not contain a user name or password."},
      {"https://dir.example/v1/registry?region=eu", "The address must not contain “?” or “#”."},
      {"wss://dir.example#main", "The address must not contain “?” or “#”."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state.write_and_save(field("signal"), c.address, kBoth), (WriteResult{})) << c.address;
    EXPECT_EQ(state.field_error("signal", SettingsTarget::Client), c.why) << c.address;
    EXPECT_EQ(state.field_error("signal", SettingsTarget::Host), c.why) << c.address;
    EXPECT_EQ(read_file(p.paths.client), "signal = 10.0.0.1:7500\n") << c.address;
    EXPECT_EQ(read_file(p.paths.host), "signal = 10.0.0.1:7500\n") << c.address;
  }
  EXPECT_EQ(state.write_and_save(field("signal"), "wss://dir.example", kBoth), (WriteResult{true, true}));
  EXPECT_FALSE(state.field_error("signal", SettingsTarget::Client));
  EXPECT_FALSE(state.field_error("signal", SettingsTarget::Host));
}

TEST(SettingsState, SaveMergesIntoTheFileAsItIsNow) {
  Profile p;
  auto state = p.load();  // neither file exists: both read as empty
  EXPECT_TRUE(state.read_errors.empty());
  EXPECT_EQ(state.write_and_save(field("display-name"), "Desk", kClient), (WriteResult{true, false}));
  EXPECT_EQ(read_file(p.paths.client), "display-name = Desk\n");  // created by the first save
  EXPECT_FALSE(fs::exists(p.paths.host));

  // Another program adds a key after the page last read the file.
  write_file(p.paths.client, "display-name = Desk\n# theirs\nadded = 1\n");
  EXPECT_TRUE(state.write_and_save(field("auto-start"), "off", kClient).client);
  EXPECT_EQ(state.write_and_save(field("display-name"), "", kClient), (WriteResult{true, false}));
  const std::string text = read_file(p.paths.client);
  EXPECT_NE(text.find("added = 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# theirs\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("display-name"), std::string::npos) << text;  // an empty text removes the key
  EXPECT_EQ(state.client, Conf::parse(text));
}

TEST(SettingsState, FailuresByKind) {
  Profile p;
  write_file(p.paths.host, "port = 7000\n");
  auto state = p.load();

  // Refused by validation: the field's error, no save error, the file as it was.
  EXPECT_EQ(state.write_and_save(field("port"), "99999", kHost), (WriteResult{}));
  ASSERT_TRUE(state.field_error("port", SettingsTarget::Host));
  EXPECT_EQ(state.field_error("port", SettingsTarget::Host)->find("Could not"), std::string::npos);
  EXPECT_FALSE(state.save_error);
  EXPECT_EQ(read_file(p.paths.host), "port = 7000\n");

  // A link at the file: its own refusal as the field's error, the link untouched.
  write_file(p.dir / "real.conf", "port = 7000\n");
  fs::remove(p.paths.host);
  fs::create_symlink(p.dir / "real.conf", p.paths.host);
  EXPECT_EQ(state.write_and_save(field("port"), "7100", kHost), (WriteResult{}));
  EXPECT_EQ(state.field_error("port", SettingsTarget::Host), "refusing to replace a settings symlink");
  EXPECT_FALSE(state.save_error);
  EXPECT_TRUE(fs::is_symlink(p.paths.host));
  EXPECT_EQ(read_file(p.dir / "real.conf"), "port = 7000\n");

  // A write the file system refuses (here the file size limit, as a full disk would).
  fs::remove(p.paths.host);
  write_file(p.paths.host, "port = 7000\n");
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const auto written = state.write_and_save(field("port"), "7100", kHost);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(written, (WriteResult{}));
  ASSERT_TRUE(state.save_error);
  EXPECT_TRUE(i18n::english(*state.save_error).starts_with("Could not save host configuration (" + p.paths.host.string() + "): "))
      << *state.save_error;
  EXPECT_EQ(state.field_error("port", SettingsTarget::Host), state.save_error);
  EXPECT_EQ(read_file(p.paths.host), "port = 7000\n");
  EXPECT_EQ(state.host.get("port"), "7000");

  state.clear_field_errors("port", kHost);
  EXPECT_FALSE(state.field_error("port", SettingsTarget::Host));
  EXPECT_FALSE(state.save_error);
}

TEST(SettingsState, FailureSentencesKeepTheirValuesAndAreTranslatedWhole) {
  const qv::Error error("Not a directory");
  const std::string load = load_failure(SettingsTarget::Client, "/p/config", error);
  EXPECT_EQ(i18n::english(load), "Could not load client configuration (/p/config): Not a directory");
  EXPECT_EQ(i18n::english(save_failure(SettingsTarget::Host, "/p/host.conf", error)),
            "Could not save host configuration (/p/host.conf): Not a directory");
  // Drawn after a change of language: the label follows it, the system's words stay.
  i18n::set_resolved(i18n::Language::Korean);
  EXPECT_EQ(i18n::translate(load), "클라이언트 설정(/p/config)을 불러오지 못했습니다: Not a directory");
  i18n::set_resolved(i18n::Language::Japanese);
  EXPECT_EQ(i18n::translate(load), "クライアント構成 (/p/config) を読み込めませんでした: Not a directory");
  i18n::set_resolved(i18n::Language::English);
}

TEST(SettingsState, ReloadKeepsTheBaselineOnFailureAndWaitsForPendingEdits) {
  Profile p;
  write_file(p.paths.client, "display-name = A\n");
  auto state = p.load();

  state.edits[{"display-name", SettingsTarget::Client}] = "typing";
  write_file(p.paths.client, "display-name = B\n");
  for (int frame = 0; frame < 5; ++frame) state.reload_if_clean();
  EXPECT_EQ(state.client.get("display-name"), "A");  // the value under an edit does not move
  p.login.status = qv_stream::login_item::MainAppStatus::Enabled;  // changed outside the page
  state.reload_if_clean();
  EXPECT_EQ(state.open_at_login, LoginStatus::NotRegistered) << "nothing is read while an edit is pending";
  state.edits.clear();
  state.reload_if_clean();
  EXPECT_EQ(state.client.get("display-name"), "B");
  EXPECT_EQ(state.open_at_login, LoginStatus::Enabled);

  // A file where the settings directory should be.
  Profile q;
  write_file(q.dir / "profile", "not a directory");
  q.paths = {q.dir / "profile" / "config", q.dir / "profile" / "host.conf"};
  auto broken = q.load();
  ASSERT_TRUE(broken.read_error(SettingsTarget::Client));
  EXPECT_TRUE(i18n::english(*broken.read_error(SettingsTarget::Client)).starts_with("Could not load client configuration ("));
  ASSERT_TRUE(broken.read_error(SettingsTarget::Host));
  broken.replace_saved(SettingsTarget::Client, Conf::parse("k = v\n"));
  broken.reload_target(SettingsTarget::Client);
  EXPECT_EQ(broken.client.get("k"), "v");
  EXPECT_TRUE(broken.field_errors.empty());
  EXPECT_EQ(broken.write_and_save(field("display-name"), "X", kClient), (WriteResult{}));
  EXPECT_EQ(broken.field_error("display-name", SettingsTarget::Client), broken.read_error(SettingsTarget::Client));
}

TEST(SettingsState, OpenAtLoginFollowsTheSavedSetting) {
  using Status = qv_stream::login_item::MainAppStatus;
  Profile p;
  p.login.status = Status::RequiresApproval;
  auto state = p.load();
  EXPECT_EQ(state.open_at_login, LoginStatus::NeedsApproval);
  EXPECT_EQ(state.open_at_login_note, "Open at Login needs approval in System Settings > General > Login Items.");

  const auto written = state.write_and_save(field("auto-start"), "", kClient);
  EXPECT_TRUE(state.client.has("auto-start"));
  state.sync_open_at_login(written.client);
  EXPECT_EQ(p.login.calls, (std::vector<std::tuple<bool, bool>>{{true, true}}));
  EXPECT_EQ(state.open_at_login, LoginStatus::NeedsApproval);
  EXPECT_TRUE(state.open_at_login_note);

  p.login.status = Status::Enabled;
  p.login.failure = "entry directory is read-only";
  state.sync_open_at_login(true);
  EXPECT_EQ(testing::english(state.open_at_login_note), "Open at Login could not be updated: entry directory is read-only");
  EXPECT_EQ(state.open_at_login, LoginStatus::Enabled);

  const auto fresh = SettingsState::empty(p.paths, p.login.item());
  EXPECT_EQ(fresh.open_at_login, LoginStatus::NotRead);
  EXPECT_FALSE(fresh.open_at_login_note);
}

// A row's save of "auto-start" brings the login item in line with the value it saved;
// another key's save leaves the login item alone.
TEST(SettingsState, ARowsSaveOfAutoStartBringsTheLoginItemInLine) {
  struct Row {
    const char* key;
    const char* value;
    std::vector<std::tuple<bool, bool>> calls;  // (changed, wanted)
  };
  const Row rows[] = {
      {"auto-start", "", {{true, true}}},
      {"auto-start", "off", {{true, false}}},
      {"display-name", "Desk", {}},
  };
  for (const Row& row : rows) {
    Profile p;
    write_file(p.paths.client, "auto-start\n");
    auto state = p.load();
    EXPECT_EQ(state.save({.field = &field(row.key), .value = row.value, .client = true}), (WriteResult{true, false}));
    EXPECT_EQ(p.login.calls, row.calls) << row.key << " = " << row.value;
  }
}

TEST(SettingsState, OpenAtLoginWritesTheAutostartEntry) {
  TempDir dir;
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1), 0);
  auto state = SettingsState::load({dir / "config", dir / "host.conf"});
  EXPECT_EQ(state.open_at_login, LoginStatus::NotRegistered);
  const fs::path entry = dir / "xdg" / "autostart" / "quorvel-launcher.desktop";
  state.sync_open_at_login(state.write_and_save(field("auto-start"), "", kClient).client);
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(state.open_at_login, LoginStatus::Enabled);
  state.sync_open_at_login(state.write_and_save(field("auto-start"), "off", kClient).client);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(state.open_at_login, LoginStatus::NotRegistered);
}

}  // namespace
}  // namespace qv_launcher::settings_view
