#include "domain/support_backend_live.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "core/i18n.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "qv_stream/owned_thread.hpp"
#include "qv_stream/support_child.hpp"
#include "qv_stream/team_host_verify.hpp"
#include "qv_stream/team_host_verify_test_helper.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/fake_support_child.hpp"
#include "testsupport/file_access.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/threads.hpp"

namespace sp = qv_launcher::support;
namespace sr = qv_stream::support_runtime;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::eventually;

namespace {

const std::string kEvent(sr::kSupportEventPrefix);

// The page state over the real workers and a standalone host child: the fake host
// program in its support mode, beside a launcher in a temporary directory. The profile
// holds no installation key, so the identity lookup answers "no ID" without a request.
class SupportLive : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::host_runtime();
    testsupport::reset_host_runtime();
  }
  fs::path standalone_host(std::string lines) {
    const fs::path host = dir / "qv-host";
    testsupport::install_fake_host(host, {.capability_answer = std::string(qv_stream::team_host::kCapabilityAnswer)},
                                   {qv_stream::team_host::BINARY_GATE, qv_stream::team_host::ATTENDED_CONTROL_GATE,
                                    qv_stream::team_host::MAC_LIFETIME_GATE, sr::kSupportCapabilityMarker});
    testsupport::write_fake_support_script(host, {.lines = std::move(lines)});
    return host;
  }
  // Polls as the pump would until `done` holds.
  static bool poll_until(sp::State& s, const std::function<bool()>& done) {
    return eventually([&] {
      s.poll();
      return done();
    });
  }
  testsupport::TempDir dir;
  // The standalone host is the sanitized stand-in: its capability answer may be slow.
  qv_stream::team_host::testing::VerifyChildLimit verify_limit_{testsupport::kEventualLimit};
};

TEST_F(SupportLive, AStandaloneHostsIdAndOfferReachThePage) {
  const std::uint64_t expires = qv::system_clock().wall_ms() + 600'000;
  const fs::path host = standalone_host(kEvent + R"({"type":"identity","public_id":"123456789012"})" "\n" + kEvent +
                                        R"({"type":"ready","public_id":"123456789012","expires_at":)" +
                                        std::to_string(expires) + "}\n");
  auto s = sp::State::load(sp::live_backend(dir / "qv-launcher"));
  ASSERT_TRUE(s.enabled) << "no launcher.conf: receiving is on";
  ASSERT_TRUE(poll_until(s, [&] { return s.offer_expires_at.has_value(); })) << s.host_status;
  EXPECT_EQ(s.known_id, "123456789012");
  EXPECT_EQ(s.offer_expires_at, expires);
  EXPECT_EQ(s.host_status, sp::text::kReady);
  EXPECT_TRUE(s.password_revealed);
  // The child got the password the page shows, and approval as saved.
  const std::string config = testsupport::read_file(host.string() + ".config");
  EXPECT_NE(config.find(R"("password":")" + std::string(s.host_password.view()) + "\""), std::string::npos) << config;
  EXPECT_NE(config.find(R"("require_approval":false)"), std::string::npos) << config;

  s.stop_host();
  EXPECT_FALSE(s.host_window);
  EXPECT_FALSE(s.enabled);
}

// The launcher's quit: the page state goes with the App while its session waits for a
// partner, then the support libraries' threads are joined; none is left running.
TEST_F(SupportLive, QuittingDuringASessionLeavesNoThreadBehind) {
  // An earlier case's workers, handed over when its page state went, may still be ending:
  // the threads are named, not counted, so those that go hide none of the session's.
  qv_stream::background::stop_all();
  const std::set<long> before = testsupport::thread_ids();
  const std::uint64_t expires = qv::system_clock().wall_ms() + 600'000;
  const fs::path host = standalone_host(kEvent + R"({"type":"identity","public_id":"123456789012"})" "\n" + kEvent +
                                        R"({"type":"ready","public_id":"123456789012","expires_at":)" +
                                        std::to_string(expires) + "}\n");
  {
    auto s = sp::State::load(sp::live_backend(dir / "qv-launcher"));
    ASSERT_TRUE(poll_until(s, [&] { return s.offer_expires_at.has_value(); })) << s.host_status;
    EXPECT_FALSE(testsupport::threads_since(before).empty()) << "the session runs no thread of its own";
  }
  qv_stream::background::stop_all();
  EXPECT_EQ(qv_stream::background::size(), 0u);
  EXPECT_TRUE(testsupport::threads_back_to(before)) << testsupport::threads_since(before).size() << " threads left";
}

// The viewer records a partner in its own process: the page's next look shows it, and
// looks with nothing changed find the same list.
TEST_F(SupportLive, PartnersAnotherProgramRecordsShowAtTheNextLook) {
  auto s = sp::State::load(sp::live_backend(dir / "qv-launcher"));
  EXPECT_FALSE(s.read_recent_partners());
  const fs::path folder = testsupport::host_runtime().runtime / "support-identity";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  const auto entry = [](const std::string& name) {
    std::string bytes;
    for (int i = 0; i < 32; ++i) bytes += (i ? "," : "") + std::to_string(i);
    return R"([{"public_id":"123456789012","name":")" + name +
           R"(","last_connected_at":1700000000,"authority":"https://support.quorvel.example","installation_key":[)" +
           bytes + R"(],"host_fingerprint":[)" + bytes + "]}]";
  };
  testsupport::write_file(folder / "recent.json", entry("Alice"));
  EXPECT_TRUE(s.read_recent_partners());
  ASSERT_EQ(s.recent.size(), 1u);
  EXPECT_EQ(s.recent[0].name, "Alice");
  EXPECT_FALSE(s.read_recent_partners());
  testsupport::write_file(folder / "recent.json", entry("Bobby"));  // same size, in place
  EXPECT_TRUE(s.read_recent_partners());
  EXPECT_EQ(s.recent.at(0).name, "Bobby");
}

// A partners file that cannot be read lists nobody and says so, naming the file (or the
// folder that holds it) and why, until it reads again; each change of what is said is
// drawn.
TEST_F(SupportLive, AnUnreadablePartnersFileIsNamedUntilItReadsAgain) {
  const fs::path folder = testsupport::host_runtime().runtime / "support-identity";
  const fs::path file = folder / "recent.json";
  struct Row {
    const char* what;
    std::function<void()> spoil;
    std::string said;
  } rows[] = {
      {"a folder", [&] { fs::create_directories(file / "inside"); },
       "The recent connections file is a link or not a regular file: " + file.string()},
      {"bytes of no text", [&] { testsupport::write_file(file, "\x93\x07not json"); },
       "The recent connections file could not be read: " + file.string() + ": not UTF-8 text"},
      {"text of no JSON", [&] { testsupport::write_file(file, "recent partners: none"); },
       "The recent connections file could not be read: " + file.string() + ": not valid JSON"},
      {"JSON of no list", [&] { testsupport::write_file(file, "{\"list\":[]}"); },
       "The recent connections file could not be read: " + file.string() + ": not a list of recent connections"},
      {"not readable by its owner", [&] { testsupport::write_file(file, "[]", 0200); },
       "The recent connections file could not be read: " + file.string() + ": Permission denied"},
      {"readable by others", [&] { testsupport::write_file(file, "[]", 0644); },
       "The recent connections file could not be read: " + file.string() + ": permissions too open"},
      {"a link", [&] { fs::create_symlink(dir / "elsewhere.json", file); },
       "The recent connections file is a link or not a regular file: " + file.string()},
      {"its folder open to others",
       [&] { fs::permissions(folder, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add); },
       "The recent connections folder cannot be used: " + folder.string() + ": permissions too open"},
      {"a file where its folder belongs",
       [&] {
         fs::remove_all(folder);
         testsupport::write_file(folder, "");
       },
       "The recent connections folder cannot be used: " + folder.string() + ": not a directory"},
  };
  const auto private_folder = [&] {
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  };
  testsupport::write_file(dir / "elsewhere.json", "[]");
  auto s = sp::State::load(sp::live_backend(dir / "qv-launcher"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    private_folder();
    r.spoil();
    const testsupport::OwnerPermissionsOnly as_a_user;
    ASSERT_FALSE(as_a_user.error()) << *as_a_user.error();
    EXPECT_TRUE(s.read_recent_partners());
    EXPECT_TRUE(s.recent.empty());
    ASSERT_TRUE(s.recent_refused);
    EXPECT_EQ(qv_launcher::i18n::english(*s.recent_refused), r.said);
  }
  private_folder();
  testsupport::write_file(file, "[]");
  EXPECT_TRUE(s.read_recent_partners());
  EXPECT_FALSE(s.recent_refused);
}

TEST_F(SupportLive, ACompanyPolicyWithoutAnOwnedHostWaitsAsBusy) {
  standalone_host("");
  testsupport::write_company_host_policy();
  auto s = sp::State::load(sp::live_backend(dir / "qv-launcher"));
  ASSERT_TRUE(poll_until(s, [&] { return !s.start_in_flight() && !s.host_status.empty() &&
                                         s.host_status != sp::text::kPreparingServer; }));
  EXPECT_EQ(s.host_status, sr::kBusyText);
  EXPECT_EQ(s.attempts, 0);
  EXPECT_FALSE(s.host_window);
}

// The company registration card may start while only the page's own host holds the
// capture lock (it hands the computer over), not while another process holds it.
TEST_F(SupportLive, RegistrationMayStartOverThePagesOwnHostOnly) {
  const std::string blocked =
      "Hosting is active or its owner could not be verified. Finish the current session and check Host status before "
      "registering.";
  const fs::path host = standalone_host(kEvent + R"({"type":"identity","public_id":"123456789012"})" "\n");
  qv_launcher::testing::HeadlessUi ui;  // outlives the App, whose textures it holds
  qv_launcher::testing::Harness h;
  h.services.stores.configured = "wss://quorvel.example/v1/registry";
  h->support = sp::State::load(sp::live_backend(dir / "qv-launcher"));
  h->hosting.registration.kind = qv_launcher::startup::CompanyHostRegistrationState::Kind::NotRegistered;
  h->tab = qv_launcher::Tab::Settings;
  h->settings.section = qv_launcher::settings::Section::Host;
  // A pass and a frame; whether the card says registration is blocked.
  const auto shows_blocked = [&] {
    h->process_background(h.loop);
    ui.draw(*h);
    EXPECT_TRUE(ui.recorder.has_text("Advanced registration: company ID and key"));
    return ui.recorder.has_text(blocked);
  };

  ASSERT_TRUE(eventually(
      [&] {
        shows_blocked();
        return h->support.host_window && fs::exists(testsupport::host_runtime().capture_lock);
      }))
      << h->support.host_status;
  EXPECT_FALSE(shows_blocked());

  h->support.stop_host();
  testsupport::IdleProcess other;
  testsupport::write_capture_lock(other.pid());
  EXPECT_TRUE(shows_blocked());
}

}  // namespace
