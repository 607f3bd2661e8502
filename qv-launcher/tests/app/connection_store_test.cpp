// The saved-connections store as the program runs it: the editor's starting address and
// its save, over a real connections file in a temporary profile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "action_name.hpp"
#include "app/live_services.hpp"
#include "core/i18n.hpp"
#include "domain/computers.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "live_app.hpp"
#include "qv/fd.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/connections.hpp"
#include "qv_stream/settings.hpp"
#include "testsupport/file_access.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/mounts.hpp"
#include "testsupport/quic_directory.hpp"
#include "testsupport/temp_dir.hpp"
#include "widgets/color.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using qv_stream::connections::Connection;

class ConnectionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Files an earlier case of the program left (the language chosen) would change the page.
    testsupport::reset_host_runtime();
    // Reached by address: its address is also what it is looked up by.
    Connection office;
    office.name = "office";
    office.address = "10.0.0.7:7000";
    Connection lab;
    lab.name = "lab";
    lab.host = "lab-host";
    lab.seen_address = "10.0.0.8:7000";
    ASSERT_TRUE(qv_stream::connections::write_all({office, lab}));
  }

  // Named once the fixture set the profile up.
  static std::filesystem::path connections_file() { return *qv_stream::configdir::file("connections"); }
  // Mounts a small file system of the test's own over the profile folder, in a mount
  // namespace of its own, with the connections file as it was; false when this process
  // may not (it needs CAP_SYS_ADMIN).
  bool own_small_profile_folder() {
    if (testsupport::own_mount_namespace()) return false;
    const std::string held = testsupport::read_file(connections_file());
    EXPECT_EQ(::mount("tmpfs", connections_file().parent_path().c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0)
        << std::strerror(errno);
    unmount_.at = connections_file().parent_path().string();
    testsupport::write_file(connections_file(), held);
    return true;
  }
  // Takes every block left on that file system.
  void fill_disk() {
    const auto at = connections_file().parent_path() / "filler";
    qv::Fd filler(::open(at.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    ASSERT_TRUE(filler);
    const std::string block(4096, 'x');
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
  }

  JobRunner runner_;
  LiveServices live_{jobs::JobEnv{&runner_}};
  struct Unmount {
    std::string at;
    ~Unmount() {
      if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount_;
};

TEST_F(ConnectionStore, TheEditorStartsWithTheSavedOrLastSeenAddress) {
  EXPECT_EQ(live_.connection_address("10.0.0.7:7000"), "10.0.0.7:7000");
  EXPECT_EQ(live_.connection_address("lab-host"), "10.0.0.8:7000");
  EXPECT_EQ(live_.connection_address("gone"), "");
}

TEST_F(ConnectionStore, SavingEditsTheEntryInPlace) {
  struct Case {
    const char* what;
    const char* target;
    const char* typed;
    std::optional<std::string> saved_name;  // none: nothing written
    const char* looked_up_by;               // after the save
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"a blank address removes it", "lab-host", " \t ", "lab", "lab-host", std::nullopt},
      // The address is what the entry is looked up by: no second entry under the new one.
      {"an address is trimmed and replaces the old", "10.0.0.7:7000", " 10.0.0.9:7001 ", "office", "10.0.0.9:7001",
       "10.0.0.9:7001"},
      {"a connection removed meanwhile is not recreated", "gone", "1.2.3.4:5", std::nullopt, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    auto saved = live_.save_connection_address(c.target, c.typed);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(*saved, c.saved_name);
    const auto all = qv_stream::connections::try_load();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u);
    if (!c.looked_up_by) {
      EXPECT_FALSE(qv_stream::connections::find(c.target));
      continue;
    }
    const auto entry = qv_stream::connections::find(c.looked_up_by);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->address, c.address);
  }
}

// A disk with no room left refuses the save: the reason says so and names the connections
// file, not the temporary file the write failed on, and the file keeps what it held.
TEST_F(ConnectionStore, ASaveOnAFullDiskSaysSoAndNamesTheFile) {
  if (!own_small_profile_folder())
    GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN): " << std::strerror(errno);
  const std::string held = testsupport::read_file(connections_file());
  fill_disk();

  const auto saved = live_.save_connection_address("lab-host", "10.0.0.9:7000");
  ASSERT_FALSE(saved);
  EXPECT_EQ(computers::save_refusal(saved.error()),
            (directory::FileRefusal{"There is no space left on the disk for the saved connections file: {path}",
                                    connections_file().string()}));
  EXPECT_EQ(testsupport::read_file(connections_file()), held);
}

// A save over a file the read refuses is refused as the Computers page names that file,
// with why, and the file keeps what it held.
TEST_F(ConnectionStore, ASaveOverAFileThatCannotBeReadNamesItWithWhyAndLeavesIt) {
  const struct {
    const char* what;
    std::string bytes;
    unsigned mode;
    std::string why;
  } cases[] = {
      {"not UTF-8", "[caf\xE9]\naddress = 10.0.0.7:7000\n", 0600, ": not UTF-8 text"},
      {"not readable by its owner", "[office]\naddress = 10.0.0.7:7000\n", 0200, ": Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(connections_file(), c.bytes, c.mode);
    {
      const testsupport::OwnerPermissionsOnly as_a_user;
      ASSERT_FALSE(as_a_user.error()) << *as_a_user.error();
      const auto saved = live_.save_connection_address("10.0.0.7:7000", "10.0.0.9:7000");
      ASSERT_FALSE(saved);
      EXPECT_EQ(i18n::english(directory::refusal_text(computers::save_refusal(saved.error()))),
                "The saved connections file could not be read: " + connections_file().string() + c.why);
    }
    EXPECT_EQ(testsupport::read_file(connections_file()), c.bytes);
  }
}

// Both ways of saving an address on a full disk, through the frames the user sees: the
// editor's Save, and the Add form's probe approved in the certificate dialog or trusted
// without asking. Each refusal is the sentence that names the connections file, in the
// window's language, where the form is, with what was typed kept; with company access as
// well as without.
TEST_F(ConnectionStore, AFullDiskIsNamedWhereTheFormIsEitherWay) {
  if (!own_small_profile_folder())
    GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN): " << std::strerror(errno);
  // The first way trusts without asking; the file goes before the next.
  const auto client = qv_stream::settings::client_path();
  testsupport::write_file(client, "no-trust-prompt = 1\n");
  fill_disk();
  const std::string held = testsupport::read_file(connections_file());
  const std::string path = connections_file().string();
  const struct {
    i18n::Language language;
    std::string says;
  } languages[] = {
      {i18n::Language::English, "There is no space left on the disk for the saved connections file: " + path},
      {i18n::Language::Korean, "디스크에 공간이 없어 저장된 연결 파일을 저장할 수 없습니다: " + path},
      {i18n::Language::Japanese, "ディスクに空きがないため、保存された接続ファイルを保存できません: " + path},
  };

  testsupport::QuicDirectory computer(nullptr);  // shows its certificate to the probe
  testing::HeadlessUi ui;
  testing::LiveApp app(jobs::JobEnv{&runner_});
  app->window = std::make_shared<testing::FakeWindow>(app.log);
  const auto frame = [&](ImVec2 p = ImVec2(-100, -100), bool down = false) { return ui.pass(app, p, down); };
  const auto carry_out = [&](std::optional<Action> action, const char* name) {
    ASSERT_TRUE(action) << name;
    ASSERT_EQ(testing::action_name(*action), name);
    app->apply(std::move(*action));
  };
  // The sentence on the frame in each language; the file keeps what it held. On the
  // direct connect card, at the foot of the Remote page, it is an error the user can read
  // whole in a window of the usual size and of the smallest: in the alert colour, clear
  // of the window's bottom edge.
  const auto named_in_every_language = [&](const char* where, bool on_the_card = false) {
    for (const ImVec2 size : {ImVec2(1160, 760), ImVec2(620, 520)}) {
      ImGui::GetIO().DisplaySize = size;
      for (const auto& l : languages) {
        SCOPED_TRACE(std::string(where) + " in " + std::string(i18n::code(l.language)) + " at " +
                     std::to_string(size.x) + "x" + std::to_string(size.y));
        i18n::set_resolved(l.language);
        frame();
        frame();  // the page scrolls in the frame after the one that asked
        const Recorded* shown = ui.recorder.text(l.says);
        ASSERT_TRUE(shown);
        if (!on_the_card) continue;
        EXPECT_TRUE(testing::shown_whole(*shown)) << "from " << shown->min.y << " to " << shown->max.y;
        EXPECT_EQ(testing::glyph_colours(*shown), std::set{packed(palette::kDanger)});
      }
      if (!on_the_card) break;
    }
    ImGui::GetIO().DisplaySize = ImVec2(1160, 760);
    i18n::set_resolved(i18n::Language::English);
    EXPECT_EQ(testsupport::read_file(connections_file()), held);
  };
  const auto company_access = [&](bool on) {
    app->team.data = on ? team::Data::Loaded : team::Data::None;
    app->team.workspaces.clear();
    if (on) app->team.workspaces.push_back(Workspace{.id = "w1", .name = "Acme"});
  };

  const struct {
    const char* way;
    bool company;
  } adds[] = {{"trusted without asking", true}, {"approved", false}, {"approved", true}};
  for (const auto& c : adds) {
    SCOPED_TRACE(std::string(c.way) + (c.company ? ", company access" : ", personal only"));
    company_access(c.company);
    app->tab = Tab::Computers;
    app->direct_connect = {};
    frame();
    if (!app->screens.computers.add_form_open) ui.click_control("+ Add", app);
    frame();
    app->direct_connect.port = std::to_string(computer.port());
    carry_out(ui.type("e.g. 192.168.1.10", "127.0.0.1", testing::HeadlessUi::End::Enter, *app), "Probe");
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (app->directory.probing && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
      frame();
    }
    ASSERT_FALSE(app->directory.probing) << app->status;
    if (std::string_view(c.way) == "approved") {
      ASSERT_TRUE(app->directory.unapproved) << app->status;
      frame();  // the dialog opens, then fits its content
      carry_out(ui.click_control("Approve", app), "ApproveCertificate");
    } else {
      EXPECT_FALSE(app->directory.unapproved) << "no dialog: the client settings trust it";
    }
    named_in_every_language("the page's notice");
    EXPECT_EQ(app->direct_connect.address, "127.0.0.1") << "the address typed stays in the form";
    EXPECT_TRUE(app->screens.computers.add_form_open);
    app->tab = Tab::Remote;
    named_in_every_language("the direct connect card", true);
    if (c.company) {
      // A company space keeps the personal notice off the direct connect card: the
      // card's own answer is there.
      app->team.selected_workspace = "w1";
      named_in_every_language("the direct connect card in a company space", true);
      app->team.selected_workspace.reset();
    }
    if (std::filesystem::remove(client)) fill_disk();  // its block is taken again
  }

  SCOPED_TRACE("the editor");
  app->tab = Tab::Computers;
  app->apply(actions::EditConnection{"lab-host"});
  frame();
  ASSERT_TRUE(app->directory.connection_editor);
  app->directory.connection_editor->address = "10.0.0.9:7000";  // as typed
  carry_out(ui.click_control("Save", app), "SaveConnection");
  named_in_every_language("the editor");
  ASSERT_TRUE(app->directory.connection_editor);
  EXPECT_EQ(app->directory.connection_editor->address, "10.0.0.9:7000");
}

// The status of a save and a removal reads in the window's language whatever the name
// says: lower-case words, a word or a sentence of ours; the name is drawn as written. With
// company access (in the personal space) as well as without.
TEST_F(ConnectionStore, SavedAndRemovedNamesReadInEveryLanguageAsWritten) {
  const std::string names[] = {"Living room", "Dad's laptop", "Mac mini", "Removed", "Offline", "Sign in failed: x"};
  struct Line {
    i18n::Language language;
    std::string_view saved, removed;
  };
  const Line lines[] = {
      {i18n::Language::English, "Saved {name}", "Removed {name}"},
      {i18n::Language::Korean, "{name}을(를) 저장했습니다", "{name}을(를) 삭제했습니다"},
      {i18n::Language::Japanese, "{name} を保存しました", "{name} を削除しました"},
  };
  testing::HeadlessUi ui;
  testing::LiveApp app(jobs::JobEnv{&runner_});
  app->window = std::make_shared<testing::FakeWindow>(app.log);
  app->tab = Tab::Computers;
  const auto drawn_in_every_language = [&](const std::string& name, std::string_view Line::* said) {
    for (const Line& l : lines) {
      i18n::set_resolved(l.language);
      ui.pass(app);
      const std::string want = i18n::fill_placeholders(l.*said, {{"name", name}});
      EXPECT_TRUE(ui.recorder.has_text(want)) << want;
    }
    i18n::set_resolved(i18n::Language::English);
  };
  for (const bool company : {false, true}) {
    app->team.data = company ? team::Data::Loaded : team::Data::None;
    app->team.workspaces.clear();
    if (company) app->team.workspaces.push_back(Workspace{.id = "w1", .name = "Acme"});
    for (const std::string& name : names) {
      SCOPED_TRACE(name + (company ? ", company access" : ", personal only"));
      Connection entry;
      entry.name = name;
      entry.host = name;
      ASSERT_TRUE(qv_stream::connections::write_all({entry}));
      app->apply(actions::SaveConnection{name, "10.0.0.9:7000"});
      drawn_in_every_language(name, &Line::saved);
      app->apply(actions::RemoveConnection{name});
      drawn_in_every_language(name, &Line::removed);
      EXPECT_FALSE(qv_stream::connections::find(name));
    }
  }
}

// A connections file that is not text: the Computers page names the file by its path and
// says why, in every language, with company access as well as without.
TEST_F(ConnectionStore, AFileThatIsNotTextIsNamedOnThePageInEveryLanguage) {
  testsupport::write_file(connections_file(), std::string("[office]\naddress = \xff\xfe\x01\x9c\n"));
  // The store never writes over a file it cannot read: the next case's list needs it gone.
  const struct Remove {
    ~Remove() { std::filesystem::remove(connections_file()); }
  } remove;
  const std::string path = connections_file().string();
  const struct {
    i18n::Language language;
    std::string says;
  } languages[] = {
      {i18n::Language::English, "The saved connections file could not be read: " + path + ": not UTF-8 text"},
      {i18n::Language::Korean, "저장된 연결 파일을 읽을 수 없습니다: " + path + ": UTF-8 텍스트가 아닙니다"},
      {i18n::Language::Japanese, "保存された接続ファイルを読み取れません: " + path + ": UTF-8 テキストではありません"},
  };
  testing::HeadlessUi ui;
  testing::LiveApp app(jobs::JobEnv{&runner_});
  app->window = std::make_shared<testing::FakeWindow>(app.log);
  app->tab = Tab::Computers;
  const auto drawn = [&](std::string_view part) {
    return std::ranges::any_of(ui.recorder.items(),
                               [&](const Recorded& r) { return r.label.find(part) != std::string::npos; });
  };
  for (const bool company : {false, true}) {
    app->team.data = company ? team::Data::Loaded : team::Data::None;
    app->team.workspaces.clear();
    if (company) app->team.workspaces.push_back(Workspace{.id = "w1", .name = "Acme"});
    for (const auto& l : languages) {
      SCOPED_TRACE(std::string(i18n::code(l.language)) + (company ? ", company access" : ", personal only"));
      i18n::set_resolved(l.language);
      ui.pass(app);
      ui.pass(app);
      EXPECT_TRUE(drawn(l.says));
      EXPECT_FALSE(drawn("stream did not contain valid UTF-8"));
    }
  }
  i18n::set_resolved(i18n::Language::English);
}

}  // namespace
}  // namespace qv_launcher
