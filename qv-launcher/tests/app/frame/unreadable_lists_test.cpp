// The two lists the window reads from the profile, the recent partners (under the ID field
// on the Remote page) and the saved connections (on the Computers page), when their file
// cannot be used: the window names the file and says why, in each interface language,
// with company access as well as without, for every way a user's file goes bad.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <ranges>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/support_recent.hpp"
#include "support_fakes.hpp"
#include "testsupport/file_access.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

namespace fs = std::filesystem;
using namespace support_fakes;
using testing::Harness;
using testing::HeadlessUi;

enum class ListFile { Recent, Saved };

// How the file is spoiled.
enum class Spoiled { Noise, Latin1, NotJson, NotAList, Folder, OwnerCannotRead };

// One text in each interface language.
struct InEach {
  std::string_view en, ko, ja;
  std::string_view in(i18n::Language language) const {
    return language == i18n::Language::Korean ? ko : language == i18n::Language::Japanese ? ja : en;
  }
};

// The sentences, up to the file's path.
constexpr InEach kRecentUnread{"The recent connections file could not be read: ", "최근 연결 파일을 읽을 수 없습니다: ",
                               "最近の接続ファイルを読み取れません: "};
constexpr InEach kRecentNotAFile{"The recent connections file is a link or not a regular file: ",
                                 "최근 연결 파일이 링크이거나 일반 파일이 아닙니다: ",
                                 "最近の接続ファイルがリンクか通常のファイルではありません: "};
constexpr InEach kSavedUnread{"The saved connections file could not be read: ", "저장된 연결 파일을 읽을 수 없습니다: ",
                              "保存された接続ファイルを読み取れません: "};
constexpr InEach kSavedNotAFile{"The saved connections file is a link or not a regular file: ",
                                "저장된 연결 파일이 링크이거나 일반 파일이 아닙니다: ",
                                "保存された接続ファイルがリンクか通常のファイルではありません: "};
// Why, after the path.
constexpr InEach kNotText{": not UTF-8 text", ": UTF-8 텍스트가 아닙니다", ": UTF-8 テキストではありません"};
constexpr InEach kNotJson{": not valid JSON", ": 올바른 JSON이 아닙니다", ": 有効な JSON ではありません"};
constexpr InEach kNotAList{": not a list of recent connections", ": 최근 연결 목록이 아닙니다",
                           ": 最近の接続の一覧ではありません"};
constexpr InEach kDenied{": Permission denied", ": 권한이 없습니다", ": アクセス権がありません"};
constexpr InEach kSaidBefore{"", "", ""};  // the sentence says why

struct ListCase {
  const char* name;
  ListFile file;
  Spoiled spoiled;
  InEach sentence;
  InEach why;
};

// The saved connections are hand-editable lines, any of which may be unknown: text that
// is not JSON or of another form is read, not refused, and has no case here. Their text
// that is not UTF-8 is named on the page by the connection store's own cases.
const ListCase kListCases[] = {
    {"RecentNoise", ListFile::Recent, Spoiled::Noise, kRecentUnread, kNotText},
    {"RecentLatin1", ListFile::Recent, Spoiled::Latin1, kRecentUnread, kNotText},
    {"RecentNotJson", ListFile::Recent, Spoiled::NotJson, kRecentUnread, kNotJson},
    {"RecentNotAList", ListFile::Recent, Spoiled::NotAList, kRecentUnread, kNotAList},
    {"RecentFolder", ListFile::Recent, Spoiled::Folder, kRecentNotAFile, kSaidBefore},
    {"RecentOwnerCannotRead", ListFile::Recent, Spoiled::OwnerCannotRead, kRecentUnread, kDenied},
    {"SavedNoise", ListFile::Saved, Spoiled::Noise, kSavedUnread, kNotText},
    {"SavedFolder", ListFile::Saved, Spoiled::Folder, kSavedNotAFile, kSaidBefore},
    {"SavedOwnerCannotRead", ListFile::Saved, Spoiled::OwnerCannotRead, kSavedUnread, kDenied},
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

fs::path list_path(ListFile file) {
  if (file == ListFile::Saved) return qv_stream::configdir::file("connections").value();
  namespace sr = qv_stream::support_runtime;
  return testsupport::host_runtime().runtime / sr::kSupportIdentityDir / sr::kRecentFileName;
}

void spoil_list(ListFile file, Spoiled how) {
  const fs::path path = list_path(file);
  fs::create_directories(path.parent_path());
  // The partners' folder is private, as the support runtime keeps it.
  if (file == ListFile::Recent)
    for (const fs::path& f : {path.parent_path().parent_path(), path.parent_path()})
      fs::permissions(f, fs::perms::owner_all);
  const bool recent = file == ListFile::Recent;
  switch (how) {
    case Spoiled::Noise: {
      std::mt19937 bytes(0x1157);  // the same noise in every run
      std::string noise(300, '\0');
      for (char& c : noise) c = static_cast<char>(bytes() & 0xFF);
      noise[3] = '\xF5';
      testsupport::write_file(path, noise);
      break;
    }
    case Spoiled::Latin1:
      testsupport::write_file(path, recent ? "[\"Caf\xE9\"]" : "[Caf\xE9]\naddress = 10.0.0.7:7000\n");
      break;
    case Spoiled::NotJson:
      testsupport::write_file(path, "recent partners: none");
      break;
    case Spoiled::NotAList:
      testsupport::write_file(path, "{\"list\":[]}");
      break;
    case Spoiled::Folder:
      fs::create_directories(path / "inside");
      break;
    case Spoiled::OwnerCannotRead:
      testsupport::write_file(path, recent ? "[]" : "[office]\naddress = 10.0.0.7:7000\n", 0200);
      break;
  }
}

// The line a frame drew that is `line`, alone or as one line of a text; nullptr if none.
const Recorded* line_drawn(const Recorder& recorder, std::string_view line) {
  for (const Recorded& r : recorder.items())
    if (r.kind == Recorded::Kind::Text)
      for (const auto part : std::views::split(std::string_view(r.label), '\n'))
        if (std::string_view(part.begin(), part.end()) == line) return &r;
  return nullptr;
}

class UnreadableList : public ::testing::TestWithParam<ListCase> {
 protected:
  void SetUp() override { spoil_list(GetParam().file, GetParam().spoiled); }
  void TearDown() override { i18n::set_resolved(i18n::Language::English); }

  // The page that shows the list, with company access or without, in `language`: what
  // the user reaches (the recent list opened from its button), its last frame recorded.
  void show_list(Harness& h, HeadlessUi& ui, bool company, i18n::Language language) {
    i18n::set_resolved(language);
    if (company) {
      h->team.data = team::Data::Loaded;
      h->team.workspaces = {Workspace{.id = "w1", .name = "Acme"}};
    }
    h.services.stores.viewer_credential = true;
    if (GetParam().file == ListFile::Saved) {
      h->tab = Tab::Computers;
      // The page's pass reads the file as a user's program does.
      const testsupport::OwnerPermissionsOnly as_a_user;
      ASSERT_FALSE(as_a_user.error()) << *as_a_user.error();
      ui.pass(h);
      ui.pass(h);
      return;
    }
    backend->token = "viewer-token";
    {
      // The store's own refusal of the file, read as a user's program reads it.
      const testsupport::OwnerPermissionsOnly as_a_user;
      ASSERT_FALSE(as_a_user.error()) << *as_a_user.error();
      const auto read = qv_stream::support_runtime::read_recent();
      ASSERT_FALSE(read) << "the store refuses it";
      backend->partners_unreadable = read.error();
    }
    h->support = sp::State::load(backend);
    h->tab = Tab::Remote;
    ui.pass(h);
    if (auto open = ui.click_control(ui_text("최근 연결 목록"), h)) h->apply(std::move(*open));
    ui.pass(h);
  }

  const testsupport::EmptyHostRuntime empty_profile;  // first: the files lie in it
  testsupport::TempDir dir;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(dir / "launcher.conf");
};

TEST_P(UnreadableList, TheWindowNamesTheFileAndWhyInThePagesLanguage) {
  const ListCase& c = GetParam();
  const std::string path = list_path(c.file).string();
  for (const bool company : {false, true})
    for (const i18n::Language language : {i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese}) {
      SCOPED_TRACE(std::string(company ? "with company access, in " : "without company access, in ") +
                   std::string(i18n::code(language)));
      HeadlessUi ui;
      Harness h;
      show_list(h, ui, company, language);
      const std::string line = std::string(c.sentence.in(language)) + path + std::string(c.why.in(language));
      EXPECT_NE(line_drawn(ui.recorder, line), nullptr) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(EachWay, UnreadableList, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace qv_launcher
