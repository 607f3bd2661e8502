/*
 * Checks which rows the computers page lists and which notice text it draws beside them. The Rows
 * fixture keeps the saved connections, directory, company and account states as members, so a test
 * edits a member and calls build again to see the effect. The later tests give the same notice
 * function rows made by hand, rows that refresh_rows took from a connections file on disk, and
 * rows left by a background pass of a whole harness. The interface language is set by a free
 * function and outlives a test, so the test that changes it sets English again at its end.
 */
#include "domain/computers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/i18n.hpp"
#include "fakes.hpp"
#include "qv_stream/configdir.hpp"
#include "testsupport/file_access.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher::computers {
namespace {

using qv_stream::connections::Connection;

// A connection given an address also gets a 64-character fingerprint, while one known just by its
// directory host name gets none.
Connection saved(std::string name, std::optional<std::string> host, std::optional<std::string> address) {
  Connection c;
  c.name = std::move(name);
  c.host = std::move(host);
  c.address = std::move(address);
  if (c.address) c.fingerprint = std::string(64, 'a');
  return c;
}

// Reducing rows to their keys in list order lets one vector comparison check which rows are
// present, how each was classified by its prefix, and their order.
std::vector<std::string> keys(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.key);
  return out;
}

class Rows : public ::testing::Test {
 protected:
  Rows() {
    HostInfo h;
    h.name = "desk";
    h.media_addr = "10.0.0.2:7000";
    dir.hosts = {h};
  }
  // The return type is qualified because inside the fixture the plain name Rows means the fixture
  // class itself. The states are passed by pointer, so whatever a test changed in the members
  // before the call is what build_rows sees.
  computers::Rows build(bool hosted, bool credential) {
    return build_rows({.saved = files, .hosted = hosted, .viewer_credential = credential, .directory = &dir,
                       .team = &team, .account = &account},
                      clock);
  }

  // One connection can be dialled directly by address and the other has just a host name, which
  // needs the directory. The expected keys differ accordingly: the first is keyed by its address,
  // not by its name, and the second by its host.
  std::vector<Connection> files{saved("office", std::nullopt, "10.0.0.7:7000"), saved("lab", "lab", std::nullopt)};
  directory::State dir{std::make_shared<testing::FakeWaker>()};
  team::State team;
  account::State account;
  testsupport::ManualClock clock;
};

TEST_F(Rows, PersonalRowsByDirectoryAndSignIn) {
  EXPECT_EQ(keys(build(false, false).personal), (std::vector<std::string>{"saved:10.0.0.7:7000", "saved:lab", "announced:desk"}));
  // With a hosted directory and a credential, the same two host names change prefix: saved:lab
  // becomes hosted:lab and announced:desk becomes hosted:desk. The row with an address keeps its
  // key, since the directory plays no part in reaching it.
  EXPECT_EQ(keys(build(true, true).personal), (std::vector<std::string>{"saved:10.0.0.7:7000", "hosted:lab", "hosted:desk"}));
  // Signed out of a hosted directory, only what an address reaches is left.
  EXPECT_EQ(keys(build(true, false).personal), std::vector<std::string>{"saved:10.0.0.7:7000"});

  AccountProfile profile;
  qv_signal::login::RegisteredHost mine;
  mine.id = "r1";
  mine.name = "Studio";
  mine.permitted = true;
  profile.registered_hosts = std::vector{mine};
  account.profile = profile;
  // Once the profile carries registered hosts, they take the place of the hosted rows: lab and
  // desk both disappear, r1 comes first, and the connection with its own address stays. The key
  // uses the registered id, not the name Studio.
  EXPECT_EQ(keys(build(true, true).personal), (std::vector<std::string>{"registered:r1", "saved:10.0.0.7:7000"}));
}

TEST_F(Rows, ACompanySpaceShowsItsHostsOnlyWhenListedAndLoaded) {
  team.workspaces = {{"w1", "Acme", std::nullopt, std::nullopt}};
  team.default_workspace = "Acme";
  team.data = team::Data::Loaded;
  // This id matches no entry in the workspace list. The rows still count as a company space, so
  // the personal list stays empty and the id is kept, but there is no name to show for it.
  team.selected_workspace = "gone";
  auto rows = build(true, true);
  EXPECT_TRUE(rows.personal.empty());
  EXPECT_EQ(rows.workspace, "gone");
  EXPECT_FALSE(rows.workspace_name);
  team.notice = "Could not reach company computers. Current status is unavailable.";
  // In a company space the company's own notice is returned and the status line passed in is left
  // out.
  EXPECT_EQ(notice(rows, team, "status line"), *team.notice);

  team.selected_workspace = "w1";
  testing::company_request_runs(team, true);
  team.notice.reset();
  rows = build(true, true);
  EXPECT_EQ(rows.workspace_name, "Acme");
  EXPECT_TRUE(rows.company.empty());
  EXPECT_EQ(notice(rows, team, "status line"), "회사 컴퓨터 목록을 불러오는 중…");

  TeamHost host;
  host.id = "h1";
  host.name = "Build box";
  team.hosts = {host};
  team.hosts_loaded = true;
  testing::company_request_runs(team, false);
  rows = build(true, true);
  EXPECT_EQ(keys(rows.company), std::vector<std::string>{"team:w1:h1"});
  // With no notice and no request running the text is empty; a company space does not fall back to
  // the status line. Default rows, which select no workspace, do fall back to it, as the last
  // check of this test shows.
  EXPECT_EQ(notice(rows, team, "status line"), "");

  team.sign_in_required = true;  // the company sign-in expired: no workspaces offered
  rows = build(true, true);
  EXPECT_TRUE(rows.workspaces.empty());
  EXPECT_TRUE(rows.company.empty());
  EXPECT_EQ(notice(computers::Rows{}, team, "status line"), "status line");
}

// A saved sign-in that cannot be used comes first in either space: in the personal one
// before the status line that says the list is signed out and before a refused connections
// file, in a company one before the company's own notice, which then reads in the
// interface language.
TEST(Notice, ARefusedSignInSaysWhyBeforeTheStatusLine) {
  const std::string why = "The credential folder cannot be used: /p/config";
  const std::string signed_out = "Signed out — sign in to browse hosted devices";
  const std::string unreachable = "Could not reach company computers. Current status is unavailable.";
  computers::Rows refused_file;
  refused_file.saved_refused = SavedRefusal{"The saved connections file is too large: {path}", "/p/connections"};
  computers::Rows company;
  company.workspace = "w1";
  company.workspace_name = "Design";
  // Each expected text joins its parts with newlines in a fixed order: the sign-in reason, the
  // status line, then the refused file with its path put in for {path}. The company rows are also
  // given the signed-out status, and its absence from their expected text is part of the check.
  const struct {
    const char* name;
    computers::Rows rows;
    std::string status;
    std::optional<std::string> company_notice;
    bool loading = false;
    std::string says;
  } cases[] = {
      {"alone", {}, "", std::nullopt, false, why},
      {"with the status line", {}, signed_out, std::nullopt, false, why + "\n" + signed_out},
      {"with a refused connections file", refused_file, signed_out, std::nullopt, false,
       why + "\n" + signed_out + "\nThe saved connections file is too large: /p/connections"},
      {"company space, alone", company, signed_out, std::nullopt, false, why},
      {"company space, with its notice", company, signed_out, unreachable, false, why + "\n" + unreachable},
      {"company space, loading", company, signed_out, std::nullopt, true,
       why + "\nLoading company computers…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    team::State team;
    team.notice = c.company_notice;
    testing::company_request_runs(team, c.loading);
    EXPECT_EQ(notice(c.rows, team, c.status, why), c.says);
  }
}

// A saved connections file the store cannot use lists nothing, and the page says why
// and where, beside whatever the status line says: what the file is, or what its bytes
// are not, or what the system said.
TEST(SavedConnections, ARefusedFileSaysWhy) {
  namespace fs = std::filesystem;
  // refresh_rows takes no path, so the test has to arrange the file at the place the configuration
  // directory gives. That place outlives the test, which is why the file is removed again at the
  // end.
  const fs::path file = qv_stream::configdir::file("connections").value();
  fs::create_directories(file.parent_path());
  const testsupport::TempDir elsewhere;
  const std::string entry = "[office]\naddress = 10.0.0.7:7000\n";
  // The link's target holds a usable entry, so it is being a link that gets the file refused, not
  // what it contains.
  testsupport::write_file(elsewhere / "connections", entry);
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string says;
  } rows[] = {
      {"a link", [&] { fs::create_symlink(elsewhere / "connections", file); },
       "The saved connections file is a link or not a regular file: " + file.string()},
      {"a folder", [&] { fs::create_directory(file); },
       "The saved connections file is a link or not a regular file: " + file.string()},
      {"too large",
       [&] {
         // The entry is 33 bytes long, so adding as many filler bytes as the limit puts the file
         // 33 bytes over it.
         testsupport::write_file(file, entry + std::string(qv_stream::connections::kMaxConnectionsFileBytes, '#'));
       },
       "The saved connections file is too large: " + file.string()},
      {"not UTF-8", [&] { testsupport::write_file(file, entry + "\xff\n"); },
       "The saved connections file could not be read: " + file.string() + ": not UTF-8 text"},
      {"not readable by its owner", [&] { testsupport::write_file(file, entry, 0200); },
       "The saved connections file could not be read: " + file.string() + ": Permission denied"},
      {"readable", [&] { testsupport::write_file(file, entry); }, ""},
  };
  testing::Log log;
  testing::FakeServices fakes(log);
  Services services = fakes.bundle();
  std::string status;
  Pass pass{services, status, Instant{}};
  directory::State dir{std::make_shared<testing::FakeWaker>()};
  team::State team;
  account::State account;
  testsupport::ManualClock clock;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Whatever the previous row left, be it a link, a folder or a file, must go first, or creating
    // the next one would fail. Removing a link this way leaves its target alone.
    fs::remove_all(file);
    r.arrange();
    State s;
    {
      // Root can read a file whatever its mode bits say, so the row with mode 0200 would not be
      // refused in a test run as root without this guard. The block ends it before the next row is
      // arranged.
      const testsupport::OwnerPermissionsOnly as_a_user;
      ASSERT_FALSE(as_a_user.error()) << *as_a_user.error();
      refresh_rows(s, {.directory = &dir, .team = &team, .account = &account}, clock, pass);
    }
    EXPECT_EQ(s.rows.personal.size(), r.says.empty() ? 1u : 0u);
    EXPECT_EQ(notice(s.rows, team, ""), r.says);
    EXPECT_EQ(notice(s.rows, team, "Removed lab"), r.says.empty() ? "Removed lab" : "Removed lab\n" + r.says);
  }
  fs::remove_all(file);
}

// A configured directory address that can never answer, or a self-hosted one without the
// fingerprint to check it by, is named on the page, beside the status line, instead of a
// failure that blames the server or waits forever.
TEST(DirectoryAddress, ThePageSaysTheConfiguredAddressIsNotValid) {
  testing::Harness h;
  const std::string pin(64, 'a');
  const struct {
    i18n::Language language;
    std::string address;
    std::string says;  // empty: nothing beside the status line
    std::string removed = "Removed lab";  // the status line "Removed lab" as drawn
    std::optional<std::string> fingerprint = std::string(64, 'a');
  } cases[] = {
      {i18n::Language::English, "wss://quorvel.example%00.evil.example",
       "The directory address in Settings is not valid: The host name is not valid. Change it in Settings, Network."},
      {i18n::Language::English, "wss://good.example\\@evil.example/",
       "The directory address in Settings is not valid: The address is not a valid URL. Change it in Settings, "
       "Network."},
      {i18n::Language::English, "https://dir.example:0",
       "The directory address in Settings is not valid: The port must be a number from 1 to 65535. Change it in "
       "Settings, Network."},
      {i18n::Language::Korean, "10.0.0.1:0",
       "설정의 디렉터리 주소가 올바르지 않습니다: 자체 호스팅 디렉터리 주소는 host:port 형식이며, 포트는 1에서 "
       "65535 사이여야 합니다. 설정의 네트워크에서 변경하세요.",
       "lab을(를) 삭제했습니다"},
      {i18n::Language::English, "10.0.0.1:7500", ""},
      {i18n::Language::English, "10.0.0.1:0",
       "The directory address in Settings is not valid: A self-hosted directory address is host:port, with a port "
       "from 1 to 65535. Change it in Settings, Network.",
       "Removed lab", std::nullopt},
      {i18n::Language::Japanese, "10.0.0.1:7500",
       "設定のセルフホストのディレクトリに有効な証明書のフィンガープリントがありません。設定の「ネットワーク」で"
       "フィンガープリント（16 進数 64 文字）を入力してください。",
       "lab を削除しました", std::nullopt},
      {i18n::Language::English, "[::1]:7500",
       "The self-hosted directory in Settings has no valid certificate fingerprint. Enter its fingerprint (64 "
       "hexadecimal characters) in Settings, Network.",
       "Removed lab", pin.substr(1)},
      {i18n::Language::English, "https://dir.example", "", "Removed lab", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    i18n::set_resolved(c.language);
    h.services.stores.configured = c.address;
    h.services.stores.configured_fingerprint = c.fingerprint;
    h->status.clear();
    h->process_background(h.loop);
    EXPECT_EQ(notice(h->computers.rows, h->team, h->status), c.says);
    // The status goes in as the English text in each row and comes out in the row's language, so
    // the translation happens when the notice is composed, not when the status is stored.
    EXPECT_EQ(notice(h->computers.rows, h->team, "Removed lab"),
              c.says.empty() ? c.removed : c.removed + "\n" + c.says);
  }
  i18n::set_resolved(i18n::Language::English);
}

}  // namespace
}  // namespace qv_launcher::computers
