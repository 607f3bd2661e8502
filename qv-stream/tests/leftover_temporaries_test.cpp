// What a writer killed between its temporary file and the rename leaves behind: each
// store's next save or removal of that target (and the company credential's next read)
// clears it once the writer is gone, and never touches a live writer's file. Runs the
// real stores in this process's profile.
#include "qv_stream/enrollment_files.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "qv/clock.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/connections.hpp"
#include "qv_stream/managed_session.hpp"
#include "qv_stream/personal_host.hpp"
#include "qv_stream/settings.hpp"
#include "qv_stream/support_recent.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace fs = std::filesystem;
namespace account = qv_stream::account;
using qv_signal::login::CredentialKind;

namespace {

// A pid that is certainly gone: a child that exited and was reaped.
pid_t exited_pid() {
  // The child leaves through _exit, so it runs none of the parent's exit handlers and flushes none
  // of its copied buffers.
  const pid_t pid = ::fork();
  if (pid == 0) _exit(0);
  ::waitpid(pid, nullptr, 0);
  // The wait before this matters: an exited child that is not reaped keeps its pid and would still
  // look alive to a signal probe.
  return pid;
}

// Drops the value and keeps the error, so stores with different result types fit the one signature
// in Store.
qv::Status status_of(const auto& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// One row per store operation that must clear leftovers. `prefix` is the temporary file's name up
// to the writer's pid, and `what` serves both failure messages and the test name.
struct Store {
  const char* what;
  bool in_runtime;  // the host runtime's "support-identity", else the configuration directory
  std::string prefix;
  // Receives the directory holding the planted files; rows that ignore it call functions that find
  // the profile themselves.
  std::function<qv::Status(const fs::path& dir)> save_or_remove;
};

class LeftoverTemporaries : public ::testing::TestWithParam<Store> {};

TEST_P(LeftoverTemporaries, GoWithTheirWriterAndStayWhileItLives) {
  const Store& store = GetParam();
  const auto& rt = testsupport::host_runtime();
  testsupport::reset_host_runtime();
  // The directory has to be the one the store itself uses, or the planted files would not be seen.
  const fs::path dir = store.in_runtime ? rt.runtime / "support-identity" : rt.config;
  fs::create_directories(dir);
  // Owner-only access on the directory and its parent, replacing whatever mode they were created
  // with.
  fs::permissions(dir.parent_path(), fs::perms::owner_all);
  fs::permissions(dir, fs::perms::owner_all);

  // Lives until the end of the test, so its pid stays valid while the store runs.
  testsupport::IdleProcess live;
  // The pid sits between prefix and suffix, for example ".host-token.tmp-4321-0123456789abcdef"
  // for pid 4321.
  const fs::path gone_file = dir / (store.prefix + std::to_string(exited_pid()) + "-0123456789abcdef");
  const fs::path live_file = dir / (store.prefix + std::to_string(live.pid()) + "-0123456789abcdef");
  // Both files get the same content, mode and suffix, so only the pid can explain why one goes and
  // the other stays.
  testsupport::write_file(gone_file, "whole credential\n", 0600);
  testsupport::write_file(live_file, "whole credential\n", 0600);

  // The operation must also succeed: leftovers, including the live writer's file, may not make it
  // fail.
  auto st = store.save_or_remove(dir);
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_FALSE(fs::exists(gone_file)) << "a killed writer's file outlives " << store.what;
  EXPECT_TRUE(fs::exists(live_file)) << "a live writer's file was taken by " << store.what;
}

const qv_stream::personal_host::ViewerBinding kBinding{"https://account.quorvel.example", "dev-1", "org-1"};

INSTANTIATE_TEST_SUITE_P(
    Stores, LeftoverTemporaries,
    ::testing::Values(
        Store{"host credential save", false, ".host-token.tmp-",
              [](const fs::path& dir) { return status_of(account::in::save_token_for(dir, CredentialKind::Host, "t")); }},
        Store{"host sign-out", false, ".host-token.tmp-",
              [](const fs::path& dir) { return account::in::forget_token_for(dir, CredentialKind::Host); }},
        Store{"viewer sign-out", false, ".viewer-token.tmp-",
              [](const fs::path& dir) { return account::in::forget_token_for(dir, CredentialKind::Viewer); }},
        Store{"viewer save (display e-mail cache)", false, ".verified-account.tmp-",
              [](const fs::path& dir) {
                // Saves the viewer credential, but the planted prefix belongs to the
                // verified-account file, so this row covers the cleanup of that second target.
                return status_of(account::in::save_token_for(dir, CredentialKind::Viewer, "t"));
              }},
        Store{"Team viewer logout", false, ".team-enrollment.tmp-",
              [](const fs::path&) { return status_of(qv_stream::team_enrollment::remove_viewer_registration()); }},
        Store{"company credential load", false, ".team-enrollment.tmp-",
              [](const fs::path&) { return status_of(qv_stream::managed_session::load_viewer_credentials()); }},
        Store{"enrollment result publication", false, ".team-enrollment.tmp-",
              [](const fs::path& dir) {
                // The leftovers here carry the enrollment prefix, not the name of the target being
                // published.
                return qv_stream::team_enrollment::write_private_no_replace(dir, dir / "managed-viewer.json", "{}");
              }},
        Store{"pending Personal Host record save", false, ".personal-host-pending.json.tmp-",
              [](const fs::path&) {
                qv_signal::login::DeviceCode code{"device-code", "ABCD", "https://account.quorvel.example", 600, 5};
                // The record is built from fixed values, since only the cleanup around its save is
                // checked.
                return qv_stream::personal_host::persist_pending(kBinding, code);
              }},
        Store{"settings save", false, "config.conf.tmp-",
              [](const fs::path& dir) { return qv_stream::settings::Conf::parse("a = 1\n").save(dir / "config"); }},
        Store{"connections save", false, ".connections.tmp-",
              [](const fs::path&) { return qv_stream::connections::write_all({}); }},
        Store{"recent support connections", true, ".recent.json.tmp-",
              [](const fs::path&) { return qv_stream::support_runtime::remove_recent("123456789012"); }}),
    [](const auto& case_info) {
      // GoogleTest does not accept spaces or punctuation in parameter names, so only letters and
      // digits are kept: "host sign-out" becomes "hostsignout".
      std::string name;
      for (char c : std::string(case_info.param.what))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      // Names must be unique within the suite, so two `what` texts may not differ only in spaces
      // or punctuation.
      return name;
    });

}  // namespace
