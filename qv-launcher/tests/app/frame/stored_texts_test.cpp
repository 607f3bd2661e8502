// Every page drawn in each failure state a profile file, a save (a page's own, or the
// pump's of what a job brought), a sign-out or a service can leave the launcher in, in each
// interface language: the window shows each stored text as a sentence of that language,
// the causes of a refused file in it too, and names the file a save was for, never the
// temporary it went through. The harness fails any frame whose text or control label holds
// a byte of a stored text's marked form or a placeholder left unfilled.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/live_services.hpp"
#include "consent_receipt.hpp"
#include "core/i18n.hpp"
#include "core/language_pref.hpp"
#include "domain/diagnostics.hpp"
#include "domain/first_run.hpp"
#include "domain/support_backend_live.hpp"
#include "fakes.hpp"
#include "full_disk.hpp"
#include "headless_ui.hpp"
#include "qv_net/origins.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/account_team_login.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/connections.hpp"
#include "qv_stream/personal_host.hpp"
#include "qv_stream/settings.hpp"
#include "qv_stream/support_lifecycle.hpp"
#include "qv_stream/support_recent.hpp"
#include "settings_fields.hpp"
#include "testsupport/file_access.hpp"
#include "support_fakes.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/mounts.hpp"
#include "testsupport/temp_dir.hpp"
#include "widgets/color.hpp"

namespace qv_launcher {
namespace {

namespace fs = std::filesystem;
using testing::FullDisk;
using testing::Harness;
using testing::HeadlessUi;

constexpr i18n::Language kDrawnIn[] = {i18n::Language::English, i18n::Language::Korean, i18n::Language::Japanese};

// The words the file rules and the system write for a file they refused or could not
// write: none of them is left in a Korean or Japanese sentence.
constexpr std::string_view kEnglishCauses[] = {
    "regular file",       "not a directory",   "Not a directory",       "file too large",  "File too large",
    "permissions too open", "not owned by this user", "symlink",        "symbolic link",   "Is a directory",
    "Permission denied",  "Read-only file system", "No space left",     "No such file or directory",
    "valid UTF-8",        "malformed",         "not private",           "not UTF-8",       "valid JSON",
    "list of recent connections"};
// The start of every temporary name a save goes through.
constexpr std::string_view kTemporaryName = ".tmp-";

void expect_causes_in(i18n::Language language, const Recorder& recorder) {
  for (const Recorded& r : recorder.items()) {
    EXPECT_FALSE(r.label.contains(kTemporaryName)) << "names a temporary: " << r.label;
    if (language == i18n::Language::English) continue;
    for (const std::string_view cause : kEnglishCauses)
      EXPECT_FALSE(r.label.contains(cause)) << "in English: " << r.label;
  }
}

struct Page {
  Tab tab;
  settings::Section section = settings::Section::General;
};
constexpr Page kPages[] = {{Tab::Remote},
                           {Tab::Computers},
                           {Tab::Account},
                           {Tab::Security},
                           {Tab::Settings, settings::Section::General},
                           {Tab::Settings, settings::Section::ConnectionDefaults},
                           {Tab::Settings, settings::Section::Host},
                           {Tab::Settings, settings::Section::Advanced}};

// Each page in each language, a pass and a frame each as the loop runs them (a page reads
// its files again as it is drawn after another). Where the welcome page stands in for the
// tabs, it is what each of them draws. A dialog open over the pages lays itself out in
// its first frame and draws its content from the next: one frame before them all.
template <class Target>
void draw_every_page(HeadlessUi& ui, Target& target) {
  ui.pass(target);
  for (const i18n::Language language : kDrawnIn) {
    i18n::set_resolved(language);
    for (const Page& page : kPages) {
      SCOPED_TRACE("tab " + std::to_string(static_cast<int>(page.tab)) + ", section " +
                   std::to_string(static_cast<int>(page.section)) + ", in " + std::string(i18n::code(language)));
      target->tab = page.tab;
      target->settings.section = page.section;
      ui.pass(target);
      // A frame that drew nothing would pass unseen.
      EXPECT_FALSE(ui.recorder.items().empty()) << "no frame was drawn";
      expect_causes_in(language, ui.recorder);
    }
  }
  i18n::set_resolved(i18n::Language::English);
}

// ---- the profile's files ----

// The program's start over the test's profile: its files read as start-up reads them, the
// program's own stores and jobs behind the App.
struct ProfileApp {
  ProfileApp() : live(jobs::JobEnv{.runner = &runner}) {
    i18n::choose(i18n::load_language());
    AppInit init;
    init.services.emplace(live.services());
    init.runner = &runner;
    init.clock = &clock;
    init.waker = waker;
    init.menu = make_channel<MenuAction>(waker);
    init.first_run = first_run::State::load();
    init.settings.page = settings_view::SettingsState::load();
    init.settings.client = init.settings.page.client;
    init.support = support::State::load(support::live_backend(fs::path()));
    app = std::make_unique<App>(std::move(init));
    app->window = std::make_shared<testing::FakeWindow>(log);
  }
  App* operator->() { return app.get(); }
  App& operator*() { return *app; }

  JobRunner runner;
  testsupport::ManualClock clock;
  LiveServices live;
  std::shared_ptr<testing::FakeWaker> waker = std::make_shared<testing::FakeWaker>();
  testing::Log log;
  testing::FakeLoop loop{log};
  std::unique_ptr<App> app;  // last, so it goes before the services it calls
};

fs::path config() { return testsupport::host_runtime().config; }

// The profile's files, each as the program names it.
struct ProfileFile {
  const char* name;
  std::function<fs::path()> path;
};
const ProfileFile kProfileFiles[] = {
    {"client settings", [] { return qv_stream::settings::client_path(); }},
    {"host settings", [] { return qv_stream::settings::host_path(); }},
    {"saved connections", [] { return config() / "connections"; }},
    {"personal sign-in", [] { return config() / "viewer-token"; }},
    {"signed-out marker", [] { return config() / "viewer-token-logged-out"; }},
    {"company sign-in", [] { return config() / "managed-viewer.json"; }},
    {"company host policy", [] { return config() / "managed-host.json"; }},
    {"host sign-in", [] { return config() / "host-token"; }},
    {"device sign-in", [] { return config() / "device-token"; }},
    {"sign-in lock", [] { return config() / ".credential.lock"; }},
    {"display language", [] { return i18n::language_file(); }},
    {"review receipt", [] { return config() / first_run::kReceiptFile; }},
    {"support preferences", [] { return config() / "launcher.conf"; }},
    {"recent partners",
     [] {
       return testsupport::host_runtime().runtime / qv_stream::support_runtime::kSupportIdentityDir /
              qv_stream::support_runtime::kRecentFileName;
     }},
};

// How a file is spoiled: a folder in its place, bytes that are no text of any kind
// (bytes of the marked form among them), or a mode that takes its owner's reading away.
enum class Spoil { Folder, Noise, Locked };

const char* spoiled_as(Spoil how) {
  switch (how) {
    case Spoil::Folder: return "a folder in its place";
    case Spoil::Noise: return "300 bytes of noise";
    case Spoil::Locked: return "not readable by its owner";
  }
  return "";
}

void spoil(const fs::path& path, Spoil how) {
  fs::remove_all(path);
  if (how == Spoil::Folder) {
    fs::create_directories(path / "inside");
    return;
  }
  if (how == Spoil::Locked) {
    testsupport::write_file(path, "x = y\n", 0200);
    return;
  }
  fs::create_directories(path.parent_path());
  std::mt19937 bytes(0x51ed);  // the same noise in every run
  std::string noise(300, '\0');
  for (char& c : noise) c = static_cast<char>(bytes() & 0xFF);
  noise[7] = '\xF5';
  noise[21] = '\xF8';
  testsupport::write_file(path, noise);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// A profile past the welcome page, with nothing else in it.
class ConsentedProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::reset_host_runtime();
    testing::give_consent(testsupport::host_runtime().profile);
  }
  HeadlessUi ui;
};

class SpoiledProfileFile : public ConsentedProfile, public ::testing::WithParamInterface<ProfileFile> {};

void PrintTo(const ProfileFile& file, std::ostream* out) { *out << file.name; }

// Drawn as the program starts over the file, then after a sign-out, which removes every
// saved sign-in it finds.
TEST_P(SpoiledProfileFile, EveryPageShowsItsSentencesInEachLanguage) {
  for (const Spoil how : {Spoil::Folder, Spoil::Noise, Spoil::Locked}) {
    SCOPED_TRACE(spoiled_as(how));
    spoil(GetParam().path(), how);
    // The program reads its files as a user's program does, also when the tests run as root.
    const testsupport::OwnerPermissionsOnly as_a_user;
    ASSERT_FALSE(as_a_user.error()) << *as_a_user.error();
    ProfileApp app;
    draw_every_page(ui, app);
    app->apply(actions::SignOut{});
    draw_every_page(ui, app);
  }
}

INSTANTIATE_TEST_SUITE_P(EachFile, SpoiledProfileFile, ::testing::ValuesIn(kProfileFiles),
                         [](const ::testing::TestParamInfo<ProfileFile>& file) {
                           std::string name;
                           for (const char c : std::string_view(file.param.name))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// The Settings page's own sentences for a client configuration that cannot be read: the
// sentence of the page's language with its values, not the stored form.
TEST_F(ConsentedProfile, AnUnreadableSettingsFileIsNamedInThePagesLanguage) {
  spoil(qv_stream::settings::client_path(), Spoil::Folder);
  ProfileApp app;
  app->tab = Tab::Settings;
  app->settings.section = settings::Section::Advanced;
  const std::string path = qv_stream::settings::client_path().string();
  const struct {
    i18n::Language language;
    std::string starts;
  } rows[] = {{i18n::Language::English, "Could not load client configuration (" + path + "): "},
              {i18n::Language::Korean, "클라이언트 설정(" + path + ")을 불러오지 못했습니다: "},
              {i18n::Language::Japanese, "クライアント構成 (" + path + ") を読み込めませんでした: "}};
  for (const auto& row : rows) {
    SCOPED_TRACE(i18n::code(row.language));
    i18n::set_resolved(row.language);
    ui.pass(app);
    ui.pass(app);
    bool found = false;
    for (const Recorded& r : ui.recorder.items()) found = found || r.label.starts_with(row.starts);
    EXPECT_TRUE(found) << row.starts;
  }
}

// A guest sign-in pressed over a company sign-in that cannot be read says so where it was
// pressed, in the page's language, naming the file.
TEST_F(ConsentedProfile, AGuestSignInOverASpoiledCompanySignInNamesTheFileInThePagesLanguage) {
  const std::string file = (config() / "managed-viewer.json").string();
  const struct {
    i18n::Language language;
    std::string line;
  } rows[] = {
      {i18n::Language::English, "The company access saved on this computer cannot be read: " + file},
      {i18n::Language::Korean, "이 컴퓨터에 저장된 회사 접근 정보를 읽을 수 없습니다: " + file},
      {i18n::Language::Japanese, "このコンピューターに保存された会社アクセス情報を読み取れません: " + file},
  };
  testsupport::write_file(qv_stream::settings::client_path(), "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
  for (const Spoil how : {Spoil::Folder, Spoil::Noise}) {
    SCOPED_TRACE(spoiled_as(how));
    spoil(file, how);
    ProfileApp app;
    app->tab = Tab::Account;
    app->apply(actions::GuestSignIn{});
    for (const auto& row : rows) {
      SCOPED_TRACE(i18n::code(row.language));
      i18n::set_resolved(row.language);
      ui.pass(app);
      EXPECT_TRUE(ui.recorder.has_text(row.line)) << row.line;
    }
  }
}

// ---- saves the file system refuses ----

constexpr const char* kFailingDirectory = "wss://directory.quorvel.example/v1/registry";

void sign_in_saved(Harness& h) {
  h->store_facts.directory = kFailingDirectory;
  h->store_facts.viewer_credential = true;
  h.services.stores.viewer_credential = true;
  h.services.stores.configured = kFailingDirectory;
  h->account.verified_email = "ada@example.com";
}

// The saves the pump makes of what a job brought, each refused by the disk while `refused`
// holds: the store's own error over the test's profile, as the services hand it on.
struct JobSaves {
  qv::Status sign_in;
  qv::Status company_sign_in;
  qv::Status host_registration;
};

template <class Refused>
JobSaves refuse_job_saves(Refused refused) {
  namespace ph = qv_stream::personal_host;
  const ph::ViewerBinding binding{kFailingDirectory, "viewer-1", "org-1"};
  ph::Registration registration{
      binding,
      {qv::Secret("host-a"), qv_signal::login::DeviceInfo{"host-1", "org-1", "Mac", qv_signal::login::CredentialKind::Host}},
      std::nullopt};
  const auto refusal = refused();
  const auto sign_in = qv_stream::account::save_token_for(qv_stream::account::CredentialKind::Viewer, "viewer-a");
  JobSaves out{sign_in ? qv::Status{} : std::unexpected(sign_in.error()),
               qv_stream::account_team_login::TeamEmailCredential::save(
                   {std::string(qv_net::kHostedCompanyOrigin), qv::Secret("company-a")}),
               ph::commit_registration(std::move(registration), binding)};
  EXPECT_FALSE(out.sign_in || out.company_sign_in || out.host_registration) << "every save was refused";
  return out;
}

enum class JobSave { SignIn, CompanySignIn, HostRegistration };

// The job's result handed to a launcher whose stores answer with `saves`: a sign-in on the
// Account page, signed out, the registration on the Settings page, signed in.
void deliver_job_save(Harness& h, const JobSaves& saves, JobSave which) {
  if (which != JobSave::HostRegistration) {
    const bool company = which == JobSave::CompanySignIn;
    h.services.stores.save_credential_result = company ? saves.company_sign_in : saves.sign_in;
    h.services.stores.configured = kFailingDirectory;
    h->tab = Tab::Account;
    h->apply(actions::EmailSignIn{});
    h->updates.tx.send(company ? LauncherUpdate{LauncherUpdate::TeamEmailCredential{
                                                    {std::string(qv_net::kHostedCompanyOrigin), qv::Secret("company-a")}},
                                                h->sign_in.generation}
                               : LauncherUpdate{LauncherUpdate::LoginResult{qv::Secret("viewer-a")}, h->sign_in.generation});
    return;
  }
  sign_in_saved(h);
  h.services.host.commit_result = saves.host_registration;
  const startup::AccountContext me{kFailingDirectory, 77};
  h->account.context = me;
  h->hosting.personal_host_generation = 4;
  h->hosting.personal_host_busy = h->hosting.personal_registration_pending = true;
  qv_stream::personal_host::Registration registration;
  registration.issued.device =
      qv_signal::login::DeviceInfo{"host-1", "org-1", "Mac", qv_signal::login::CredentialKind::Host};
  h->personal_host_updates.tx.send({host_effects::PersonalHostUpdate::Registered{me, std::move(registration)}, 4});
}

void deliver_job_saves_and_draw(HeadlessUi& ui, const JobSaves& saves) {
  for (const JobSave which : {JobSave::SignIn, JobSave::CompanySignIn, JobSave::HostRegistration}) {
    SCOPED_TRACE("job save " + std::to_string(static_cast<int>(which)));
    Harness h;
    deliver_job_save(h, saves, which);
    draw_every_page(ui, h);
    EXPECT_TRUE(which == JobSave::HostRegistration ? h->hosting.personal_host_message.has_value()
                                                   : h->sign_in.notice.has_value())
        << "the refusal is said";
  }
}

// The partner whose name the Remote page's rename form edits, in the profile's recent
// connections as the support runtime keeps them.
const qv_stream::support_runtime::RecentConnection kRenamedPartner{.public_id = "123456789012", .name = "Desk"};

fs::path recent_partners_file() {
  namespace sr = qv_stream::support_runtime;
  return testsupport::host_runtime().runtime / sr::kSupportIdentityDir / sr::kRecentFileName;
}

// The profile's recent connections as the support runtime writes them, one entry per
// partner (its ID as given, canonical or not).
void seed_partners(const std::vector<qv_stream::support_runtime::RecentConnection>& partners) {
  std::string key = "[";
  for (int i = 0; i < 32; ++i) key += (i ? ",0" : "0");
  key += "]";
  const fs::path folder = recent_partners_file().parent_path();
  fs::create_directories(folder);
  for (const fs::path& f : {folder.parent_path(), folder}) fs::permissions(f, fs::perms::owner_all);
  std::string list;
  for (const auto& p : partners)
    list += std::string(list.empty() ? "" : ",") + "{\"public_id\":\"" + p.public_id + "\",\"name\":\"" + p.name +
            "\",\"last_connected_at\":1700000000,\"authority\":\"https://support.quorvel.example\"," +
            "\"installation_key\":" + key + ",\"host_fingerprint\":" + key + "}";
  testsupport::write_file(recent_partners_file(), "[" + list + "]");
}

void seed_renamed_partner() { seed_partners({kRenamedPartner}); }

// The partner's new name saved from the rename form while `refused` holds; the form stays
// open saying why.
template <class Refused>
void save_rename_refused(ProfileApp& app, Refused refused) {
  app->apply(actions::SupportPage{{.rename = kRenamedPartner}});
  app->support.rename_name_input = "Desk 2";
  const auto refusal = refused();
  app->apply(actions::SupportPage{{.rename_save = true}});
  EXPECT_TRUE(app->support.rename_refused) << "the rename was refused";
}

// Each save a page offers, carried out while `refused` holds the disk's refusal, and every
// page drawn after: first the saves whose failures the pages say, then the saved
// connection's, whose editor stays open over the pages with the failure in it.
template <class Refused>
void save_everything_and_draw(HeadlessUi& ui, ProfileApp& app, Refused refused) {
  save_rename_refused(app, refused);
  {
    const auto refusal = refused();
    app->apply(actions::SaveSetting{&settings_fixture::field("display-name"), "Desk", true, false, true});
    app->apply(actions::SaveSetting{&settings_fixture::field("port"), "7100", false, true, false});
    app->apply(actions::ChooseLanguage{i18n::Language::Korean, true});
    app->apply(actions::WithdrawMarketing{});
    app->apply(actions::SaveSetting{&settings_fixture::field("auto-start"), "", true, false, false});
    diagnostics_view::begin_export(app->security.diagnostics, app->clock);
    app->apply(actions::SaveDiagnosticReport{});
    app->apply(actions::SignOut{});
    i18n::choose(i18n::Language::English);
  }
  ASSERT_TRUE(app->settings.page.save_error) << "the settings save was refused";
  draw_every_page(ui, app);
  app->apply(actions::EditConnection{"10.0.0.7:7000"});
  {
    const auto refusal = refused();
    app->apply(actions::SaveConnection{"10.0.0.7:7000", "10.0.0.9:7000"});
  }
  ASSERT_TRUE(app->directory.connection_editor) << "the editor stays open over what was typed";
  draw_every_page(ui, app);
  deliver_job_saves_and_draw(ui, refuse_job_saves(refused));
}

class SaveRefusedByDisk : public ConsentedProfile {
 protected:
  void SetUp() override {
    ConsentedProfile::SetUp();
    testsupport::write_file(qv_stream::settings::client_path(), "display-name = Office\n");
    testsupport::write_file(qv_stream::settings::host_path(), "port = 7000\n");
    qv_stream::connections::Connection office;
    office.name = "office";
    office.address = "10.0.0.7:7000";
    ASSERT_TRUE(qv_stream::connections::write_all({office}));
    seed_renamed_partner();
  }
};

TEST_F(SaveRefusedByDisk, OnAFullDiskEveryPageShowsItsSentencesInEachLanguage) {
  ProfileApp app;
  save_everything_and_draw(ui, app, [] { return std::make_unique<FullDisk>(); });
}

TEST_F(SaveRefusedByDisk, OnAReadOnlyDiskEveryPageShowsItsSentencesInEachLanguage) {
  if (const auto why = testsupport::own_mount_namespace())
    GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN): " << *why;
  const testsupport::SelfBind bind(testsupport::host_runtime().profile);
  ASSERT_FALSE(bind.error()) << *bind.error();
  ProfileApp app;
  struct ReadOnly {
    explicit ReadOnly(const testsupport::SelfBind& b) : bind(b) { EXPECT_FALSE(bind.remount(true)); }
    ~ReadOnly() { EXPECT_FALSE(bind.remount(false)); }
    const testsupport::SelfBind& bind;
  };
  save_everything_and_draw(ui, app, [&] { return std::make_unique<ReadOnly>(bind); });
}

// A save refused for a cause trying again cannot mend names the file it was for and the
// cause, in the page's language: the display language's file a folder, the host settings
// on a full disk.
TEST_F(SaveRefusedByDisk, ARefusedSaveNamesItsFileAndWhyInThePagesLanguage) {
  const std::string language = i18n::language_file().string();
  const std::string host = qv_stream::settings::host_path().string();
  spoil(language, Spoil::Folder);
  ProfileApp app;
  app->apply(actions::ChooseLanguage{i18n::Language::Korean, true});
  {
    const FullDisk full;
    app->apply(actions::SaveSetting{&settings_fixture::field("port"), "7100", false, true, false});
  }
  app->tab = Tab::Settings;
  const struct {
    i18n::Language language;
    std::string language_line;
    std::string host_line;
  } rows[] = {
      {i18n::Language::English, "Could not save the display language: " + language + ": not a regular file",
       "Could not save host configuration (" + host + "): " + host + ": file too large"},
      {i18n::Language::Korean, "표시 언어를 저장하지 못했습니다: " + language + ": 일반 파일이 아닙니다",
       "호스트 설정(" + host + ")을 저장하지 못했습니다: " + host + ": 파일이 너무 큽니다"},
      {i18n::Language::Japanese, "表示言語を保存できませんでした: " + language + ": 通常のファイルではありません",
       "ホスト構成 (" + host + ") を保存できませんでした: " + host + ": ファイルが大きすぎます"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(i18n::code(row.language));
    i18n::set_resolved(row.language);
    ui.pass(app);
    EXPECT_TRUE(ui.recorder.has_text(row.language_line)) << row.language_line;
    EXPECT_TRUE(ui.recorder.has_text(row.host_line)) << row.host_line;
  }
}

// A configuration folder the system will not let the sign-in's store write, under the
// hosted service (whose computers need the sign-in): every page in each language, and
// Computers names the folder and why, in the page's language.
TEST_F(ConsentedProfile, AReadOnlyConfigFolderIsNamedWithWhyOnComputersInThePagesLanguage) {
  if (const auto why = testsupport::own_mount_namespace())
    GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN): " << *why;
  testsupport::write_file(qv_stream::settings::client_path(), "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
  const testsupport::SelfBind bind(config());
  ASSERT_FALSE(bind.error()) << *bind.error();
  ASSERT_FALSE(bind.remount(true));
  const std::string folder = config().string();
  const struct {
    i18n::Language language;
    std::string line;
  } rows[] = {
      {i18n::Language::English, "The credential folder cannot be used: " + folder + ": Read-only file system"},
      {i18n::Language::Korean, "자격 증명 폴더를 사용할 수 없습니다: " + folder + ": 읽기 전용 파일 시스템입니다"},
      {i18n::Language::Japanese, "認証情報フォルダーを使用できません: " + folder + ": 読み取り専用のファイルシステムです"},
  };
  {
    ProfileApp app;
    draw_every_page(ui, app);
    app->tab = Tab::Computers;
    for (const auto& row : rows) {
      SCOPED_TRACE(i18n::code(row.language));
      i18n::set_resolved(row.language);
      ui.pass(app);
      // Under the account strip's title, and as a line of the page's notice.
      int said = 0;
      for (const Recorded& r : ui.recorder.items())
        if (r.kind == Recorded::Kind::Text)
          for (const auto line : std::views::split(std::string_view(r.label), '\n'))
            said += std::string_view(line.begin(), line.end()) == row.line;
      EXPECT_EQ(said, 2) << row.line;
    }
  }
  EXPECT_FALSE(bind.remount(false));
}

// A partner's name the disk refused is said by the rename form on the Remote page: the
// sentence, the file and why, in the page's language and the error colour.
TEST_F(SaveRefusedByDisk, ARefusedRenameNamesItsFileAndWhyByTheForm) {
  const std::string file = (testsupport::host_runtime().runtime / qv_stream::support_runtime::kSupportIdentityDir /
                            qv_stream::support_runtime::kRecentFileName)
                               .string();
  const struct {
    i18n::Language language;
    std::string line;
  } rows[] = {
      {i18n::Language::English, "Cannot save the recent connection name: " + file + ": file too large"},
      {i18n::Language::Korean, "최근 연결 이름을 저장할 수 없습니다: " + file + ": 파일이 너무 큽니다"},
      {i18n::Language::Japanese, "最近の接続の名前を保存できません: " + file + ": ファイルが大きすぎます"},
  };
  ProfileApp app;
  app->tab = Tab::Remote;
  save_rename_refused(app, [] { return std::make_unique<FullDisk>(); });
  for (const auto& row : rows) {
    SCOPED_TRACE(i18n::code(row.language));
    i18n::set_resolved(row.language);
    ui.pass(app);
    const Recorded* said = ui.recorder.text(row.line);
    ASSERT_TRUE(said) << row.line;
    EXPECT_EQ(testing::glyph_colours(*said), std::set<ImU32>{packed(palette::kDanger)});
  }
}

// The Remote page signed in over the profile's own recent connections file: the support
// runtime's store reads and changes it, the rest of the support side is the fake.
class PartnersFileBackend : public support_fakes::FakeBackend {
 public:
  using FakeBackend::FakeBackend;
  qv::Result<std::vector<qv_stream::support_runtime::RecentConnection>> recent() override {
    auto list = qv_stream::support_runtime::read_recent();
    if (list) std::erase_if(*list, [](const auto& e) { return e.hidden; });
    return list;
  }
  qv::Status remove_recent(std::string_view id) override { return qv_stream::support_runtime::remove_recent(id); }
  qv::Status rename_recent(std::string_view id, std::string_view name) override {
    return qv_stream::support_runtime::rename_recent(id, name);
  }
};

class RecentPartnersOnDisk : public ConsentedProfile {
 protected:
  void SetUp() override {
    ConsentedProfile::SetUp();
    backend->token = "viewer-token";
    h.services.stores.viewer_credential = true;
    h->support = support::State::load(backend);
    h->tab = Tab::Remote;
  }
  std::optional<Action> click(std::string_view label) { return ui.click_control(label, h); }
  // The list opened from the partner ID field, and "×" pressed on its first row.
  void remove_first_partner() {
    ui.pass(h);
    if (auto open = click("Recent connections")) h->apply(std::move(*open));
    auto removed = click("Delete recent ID");
    ASSERT_TRUE(removed) << "the press asked for nothing";
    h->apply(std::move(*removed));
  }
  // Escape, pressed and let go.
  void escape() {
    ui.press(ImGuiKey_Escape, true);
    if (auto answer = ui.pass(h)) h->apply(std::move(*answer));
    ui.press(ImGuiKey_Escape, false);
    ui.pass(h);
  }

  testsupport::TempDir dir;
  std::shared_ptr<PartnersFileBackend> backend = std::make_shared<PartnersFileBackend>(dir / "launcher.conf");
  Harness h;
};

// "×" on a recent partner the disk will not let go, full or read-only: the list says why
// under its rows, the sentence, the file and why, in the page's language and the error
// colour, and the file is as it was.
TEST_F(RecentPartnersOnDisk, ARefusedRemovalNamesItsFileAndWhyByTheList) {
  const std::string file = recent_partners_file().string();
  std::optional<testsupport::SelfBind> bind;
  std::optional<std::string> no_namespace = testsupport::own_mount_namespace();
  if (!no_namespace) bind.emplace(testsupport::host_runtime().profile);
  const struct {
    const char* what;
    std::function<std::shared_ptr<void>()> refuse;  // the disk refuses while it lives
    std::string said[3];                            // in English, Korean, Japanese
  } disks[] = {
      {"a full disk", [] { return std::make_shared<FullDisk>(); },
       {"Cannot delete the recent ID: " + file + ": file too large",
        "최근 ID를 삭제할 수 없습니다: " + file + ": 파일이 너무 큽니다",
        "最近の ID を削除できません: " + file + ": ファイルが大きすぎます"}},
      {"a read-only disk",
       [&]() -> std::shared_ptr<void> {
         EXPECT_FALSE(bind->remount(true));
         return std::shared_ptr<void>(nullptr, [&](void*) { EXPECT_FALSE(bind->remount(false)); });
       },
       {"Cannot delete the recent ID: " + file + ": Read-only file system",
        "최근 ID를 삭제할 수 없습니다: " + file + ": 읽기 전용 파일 시스템입니다",
        "最近の ID を削除できません: " + file + ": 読み取り専用のファイルシステムです"}},
  };
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.what);
    // Last in the table: the full disk has been held already.
    if (disk.what == std::string_view("a read-only disk") && (no_namespace || bind->error()))
      GTEST_SKIP() << "no read-only disk here (needs a mount namespace of its own, CAP_SYS_ADMIN): "
                   << no_namespace.value_or(bind->error().value_or(""));
    seed_partners({kRenamedPartner, {.public_id = "210987654321", .name = "Lab"}});
    const std::string before = testsupport::read_file(recent_partners_file());
    {
      const auto refusal = disk.refuse();
      remove_first_partner();
    }
    EXPECT_EQ(testsupport::read_file(recent_partners_file()), before) << "the file changed";
    for (std::size_t i = 0; i < std::size(kDrawnIn); ++i) {
      SCOPED_TRACE(i18n::code(kDrawnIn[i]));
      i18n::set_resolved(kDrawnIn[i]);
      ui.pass(h);
      const Recorded* said = ui.recorder.text(disk.said[i]);
      ASSERT_TRUE(said) << disk.said[i];
      EXPECT_EQ(testing::own_glyph_colours(*said), std::set<ImU32>{packed(palette::kDanger)});
      EXPECT_TRUE(ui.recorder.control(kRenamedPartner.name + " · " + kRenamedPartner.public_id)) << "the row went";
      expect_causes_in(kDrawnIn[i], ui.recorder);
    }
    i18n::set_resolved(i18n::Language::English);
    escape();
  }
}

// A partner a hand-edited or older file keeps under an ID that is not twelve digits alone
// is listed; its name and its removal are refused, each saying that of its saved ID, where
// it was asked and in the page's language, and the file is as it was.
TEST_F(RecentPartnersOnDisk, APartnerSavedUnderAnUnusableIdSaysWhyItCannotChange) {
  const std::string id = "1234-5678-9012";
  const std::string hint = "An easy-to-remember name";
  const struct {
    i18n::Language language;
    std::string name_refused;
    std::string removal_refused;
  } rows[] = {
      {i18n::Language::English, "Cannot save the recent connection name: its saved partner ID " + id + " is not 12 digits",
       "Cannot delete the recent ID: its saved partner ID " + id + " is not 12 digits"},
      {i18n::Language::Korean, "최근 연결 이름을 저장할 수 없습니다: 저장된 상대 ID " + id + "이(가) 12자리 숫자가 아닙니다",
       "최근 ID를 삭제할 수 없습니다: 저장된 상대 ID " + id + "이(가) 12자리 숫자가 아닙니다"},
      {i18n::Language::Japanese, "最近の接続の名前を保存できません: 保存された相手の ID " + id + " が 12 桁の数字ではありません",
       "最近の ID を削除できません: 保存された相手の ID " + id + " が 12 桁の数字ではありません"},
  };
  seed_partners({{.public_id = id, .name = "Old desk"}});
  const std::string before = testsupport::read_file(recent_partners_file());
  // Named from its row, the name typed at once and saved with Return.
  ui.pass(h);
  if (auto open = click("Recent connections")) h->apply(std::move(*open));
  auto rename = click("Name");
  ASSERT_TRUE(rename);
  h->apply(std::move(*rename));
  ui.pass(h);
  ui.pass(h);
  ImGui::GetIO().AddInputCharactersUTF8("Desk");
  ui.pass(h);
  ui.press(ImGuiKey_Enter, true);
  auto saved = ui.pass(h);
  ui.press(ImGuiKey_Enter, false);
  ASSERT_TRUE(saved) << "Return asked for nothing";
  h->apply(std::move(*saved));
  for (const auto& row : rows) {
    SCOPED_TRACE(i18n::code(row.language));
    i18n::set_resolved(row.language);
    ui.pass(h);
    const Recorded* said = ui.recorder.text(row.name_refused);
    ASSERT_TRUE(said) << row.name_refused;
    EXPECT_EQ(testing::glyph_colours(*said), std::set<ImU32>{packed(palette::kDanger)});
  }
  i18n::set_resolved(i18n::Language::English);
  escape();
  EXPECT_FALSE(ui.recorder.control(hint)) << "Escape left the form open";

  remove_first_partner();
  for (const auto& row : rows) {
    SCOPED_TRACE(i18n::code(row.language));
    i18n::set_resolved(row.language);
    ui.pass(h);
    const Recorded* said = ui.recorder.text(row.removal_refused);
    ASSERT_TRUE(said) << row.removal_refused;
    EXPECT_EQ(testing::own_glyph_colours(*said), std::set<ImU32>{packed(palette::kDanger)});
  }
  i18n::set_resolved(i18n::Language::English);
  EXPECT_EQ(testsupport::read_file(recent_partners_file()), before) << "the file changed";
}

// A company sign-in and a Personal Host registration the disk refused name the file each
// was saved to and why, in the page's language, where the user pressed for them.
TEST_F(SaveRefusedByDisk, ASaveOfWhatAJobBroughtNamesItsFileAndWhyInThePagesLanguage) {
  const JobSaves saves = refuse_job_saves([] { return std::make_unique<FullDisk>(); });
  const std::string company = (config() / "managed-viewer.json").string();
  const std::string host = (config() / "host-token").string();
  const struct {
    i18n::Language language;
    std::string company_line;
    std::string host_line;
  } rows[] = {
      {i18n::Language::English, "Could not save company sign-in: " + company + ": file too large",
       "Could not save Personal Host registration: " + host + ": file too large"},
      {i18n::Language::Korean, "회사 로그인 정보를 저장하지 못했습니다: " + company + ": 파일이 너무 큽니다",
       "개인 호스트 등록을 저장할 수 없습니다: " + host + ": 파일이 너무 큽니다"},
      {i18n::Language::Japanese, "会社のログイン情報を保存できませんでした: " + company + ": ファイルが大きすぎます",
       "個人ホストの登録を保存できませんでした: " + host + ": ファイルが大きすぎます"},
  };
  Harness signing_in;
  deliver_job_save(signing_in, saves, JobSave::CompanySignIn);
  Harness registering;
  deliver_job_save(registering, saves, JobSave::HostRegistration);
  registering->tab = Tab::Settings;
  registering->settings.section = settings::Section::Host;
  for (const auto& row : rows) {
    SCOPED_TRACE(i18n::code(row.language));
    i18n::set_resolved(row.language);
    ui.pass(signing_in);
    EXPECT_TRUE(ui.recorder.has_text(row.company_line)) << row.company_line;
    ui.pass(registering);
    EXPECT_TRUE(ui.recorder.has_text(row.host_line)) << row.host_line;
  }
}

// ---- the services' failures ----

void company_listed(Harness& h) {
  h->team.data = team::Data::Loaded;
  h->team.default_workspace = "ada@example.com";
  h->team.workspaces = {Workspace{.id = "w1", .name = "Design"}};
  h->team.account_teams = {AccountTeam{"w1", "Design", "member"}};
  h->team.selected_workspace = "w1";
}

void team_workspaces_fail(Harness& h, account_effects::TeamUpdate::Workspaces result) {
  h->team_updates.tx.send({std::move(result), testing::company_request(h->team)});
}

void team_hosts_fail(Harness& h, account_effects::TeamUpdate::Hosts result) {
  company_listed(h);
  h->team_updates.tx.send({std::move(result), testing::company_request(h->team, company_refresh::Ask::Hosts)});
}

void list_fails(Harness& h, directory_sync::ListFailure failure) {
  h->directory.sync.snapshots->publish(h->directory.hosts_generation, std::move(failure));
}

void stream_says(Harness& h, std::size_t slot, directory_sync::StreamEvent event) {
  auto& s = h->directory.sync.slots[slot];
  s.worker = std::make_unique<directory_sync::Worker>(directory_sync::Key{}, 1);
  s.mailbox = std::make_shared<directory_sync::StreamMailbox>();
  s.refresh.live = true;
  s.mailbox->publish(event, nullptr);
}

void profile_fails(Harness& h, account_effects::ProfileRefreshFailure failure) {
  const startup::AccountContext context{kFailingDirectory, 77};
  h->account.context = context;
  h->account.profile_generation = 6;
  h->account.profile_refreshing = true;
  h->profile_updates.tx.send({failure, context, qv::Secret("token-1"), 6});
}

void sign_in_fails(Harness& h, std::string text) {
  h->tab = Tab::Account;
  h->apply(actions::EmailSignIn{});
  h->sign_in.email_login.email = "ada@example.com";
  h->updates.tx.send(LauncherUpdate{LauncherUpdate::LoginResult{std::move(text)}, h->sign_in.generation});
}

// Ways the saved sign-in's folder may hold what the store refuses.
using CredentialSpoil = void (*)(const fs::path& folder);
const std::pair<const char*, CredentialSpoil> kCredentialSpoils[] = {
    {"CredentialNotText", [](const fs::path& f) { testsupport::write_file(f / "viewer-token", "tok\xff\xfe\n"); }},
    {"CredentialWithControls", [](const fs::path& f) { testsupport::write_file(f / "viewer-token", "to\x01ken\n"); }},
    {"CredentialLockAFolder", [](const fs::path& f) { fs::create_directories(f / ".credential.lock" / "inside"); }},
};

// What the store's strict read of a spoiled sign-in gives the pages.
credential_facts::Facts spoiled_credential_read(CredentialSpoil spoil) {
  const testsupport::TempDir dir;
  const fs::path folder = dir / "config";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  spoil(folder);
  const auto read = qv_stream::account::in::strict_token_for(folder, qv_stream::account::CredentialKind::Viewer);
  EXPECT_FALSE(read) << "the store refuses it";
  return credential_facts::from_read(read ? qv::Result<bool>(read->has_value()) : std::unexpected(read.error()),
                                     folder);
}

struct ServiceFailure {
  std::string name;
  std::function<void(Harness&)> set;
  bool signed_in = true;  // a saved sign-in under it; a failure of signing in comes without one
};

std::vector<ServiceFailure> service_failures() {
  using account_effects::ProfileRefreshFailure;
  using account_effects::TeamRefreshFailure;
  using account_effects::TeamUpdate;
  using directory_sync::ListFailure;
  using directory_sync::StreamEvent;
  std::vector<ServiceFailure> out;
  // The personal list's refresh.
  out.push_back({"ListDown", [](Harness& h) { list_fails(h, ListFailure{"connect: Connection refused", true}); }});
  out.push_back({"ListRefused", [](Harness& h) { list_fails(h, ListFailure{"HTTP 403", false}); }});
  out.push_back({"ListCertificateRefused", [](Harness& h) {
                   list_fails(h, ListFailure{.text = "connect: certificate fingerprint mismatch",
                                             .retryable = true,
                                             .certificate_refused = true});
                 }});
  // Each directory stream's failure classes, the personal one's and the company's.
  for (const std::size_t slot : {std::size_t{0}, std::size_t{1}})
    for (const StreamEvent event : {StreamEvent::Disconnected, StreamEvent::Unavailable, StreamEvent::Rejected,
                                    StreamEvent::CertificateRefused})
      out.push_back({std::string(slot == 0 ? "Personal" : "Company") + "Stream" +
                         std::to_string(static_cast<int>(event)),
                     [slot, event](Harness& h) {
                       if (slot == 1) company_listed(h);
                       stream_says(h, slot, event);
                     }});
  // The company data's refresh: the workspaces, and the hosts of one.
  for (const TeamRefreshFailure f : {TeamRefreshFailure::Transient, TeamRefreshFailure::LinkRequired,
                                     TeamRefreshFailure::Rejected, TeamRefreshFailure::Other}) {
    const std::string n = std::to_string(static_cast<int>(f));
    out.push_back({"Workspaces" + n, [f](Harness& h) { team_workspaces_fail(h, {std::nullopt, f}); }});
    out.push_back({"Hosts" + n, [f](Harness& h) { team_hosts_fail(h, {"w1", f}); }});
  }
  out.push_back({"NoCompany", [](Harness& h) { team_workspaces_fail(h, {std::nullopt, TeamUpdate::NoCompany{}}); }});
  out.push_back({"CompanyRecordUnreadable", [](Harness& h) {
                   team_workspaces_fail(h, {std::nullopt, TeamUpdate::RecordUnreadable{"/p/config/managed-viewer.json"}});
                 }});
  out.push_back({"CompanyHostsRecordUnreadable", [](Harness& h) {
                   team_hosts_fail(h, {"w1", TeamUpdate::RecordUnreadable{"/p/config/managed-viewer.json"}});
                 }});
  // The account.
  for (const ProfileRefreshFailure f : {ProfileRefreshFailure::AuthenticationRejected, ProfileRefreshFailure::Other})
    out.push_back({"Profile" + std::to_string(static_cast<int>(f)), [f](Harness& h) { profile_fails(h, f); }});
  out.push_back({"SignIn", [](Harness& h) {
                   sign_in_fails(h, "Sign in failed: E-mail sign-in requires the production Quorvel directory");
                 },
                 false});
  out.push_back({"CredentialStoreHeld", [](Harness& h) {
                   h.services.stores.credential_read = credential_facts::Facts{credential_facts::Found::Busy};
                 },
                 false});
  out.push_back({"CredentialFolderRefused", [](Harness& h) {
                   h.services.stores.configured = kFailingDirectory;
                   h.services.stores.credential_read = credential_facts::Facts{
                       credential_facts::Found::Refused, "The credential folder cannot be used: {path}", "/p/config"};
                 },
                 false});
  // The saved sign-in the store refuses for what it or its lock is, read from a folder of
  // its own.
  for (const auto& [name, spoil] : kCredentialSpoils)
    out.push_back({name, [spoil](Harness& h) {
                     h.services.stores.configured = kFailingDirectory;
                     h.services.stores.credential_read = spoiled_credential_read(spoil);
                   },
                   false});
  out.push_back({"DirectorySettingUnreadable",
                 [](Harness& h) { h.services.stores.settings_unreadable = "/p/config/config"; }, false});
  return out;
}

void PrintTo(const ServiceFailure& failure, std::ostream* out) { *out << failure.name; }

class FailingService : public ::testing::TestWithParam<ServiceFailure> {};

TEST_P(FailingService, EveryPageShowsItsSentencesInEachLanguage) {
  HeadlessUi ui;
  Harness h;
  if (GetParam().signed_in) sign_in_saved(h);
  GetParam().set(h);
  draw_every_page(ui, h);
}

INSTANTIATE_TEST_SUITE_P(EachClass, FailingService, ::testing::ValuesIn(service_failures()),
                         [](const ::testing::TestParamInfo<ServiceFailure>& failure) { return failure.param.name; });

}  // namespace
}  // namespace qv_launcher
