/*
 * Exercises the file layer beneath the host channels against a real file system: naming, creating
 * and checking private directories, then opening, reading and atomically writing files in them.
 * Each fixture test starts without a runtime directory and under a fixed umask, so the modes it
 * sees come from the code under test or from the test's own setup. Most cases put one unsuitable
 * object in place, such as a link, a pipe or a loose mode, and expect a particular error. The last
 * test covers ids and clock conversion and needs no files.
 */
#include "qv_stream/host_actions.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "qv_stream/hostlock.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/traced_child.hpp"

namespace ha = qv_stream::host_actions;
namespace fs = std::filesystem;
using qv::IoKind;
using testsupport::TempDir;

namespace {

// The program's one profile (the runtime directory is resolved once per process); each
// case starts without a runtime directory.
class HostFiles : public ::testing::Test {
 protected:
  // The umask belongs to the whole process and affects every mode checked below, so it is fixed
  // here and put back in TearDown for later tests.
  void SetUp() override {
    runtime_ = testsupport::host_runtime().runtime;
    testsupport::reset_host_runtime();
    old_umask_ = ::umask(022);
  }
  void TearDown() override { ::umask(old_umask_); }
  // Looks at the entry itself without following a link, and keeps the set-id and sticky bits, so
  // an unexpected special bit would show as well.
  mode_t mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // An ASSERT in a helper leaves only the helper, not the calling test. Tests that must not go on
  // after an unexpected success therefore assert that themselves first.
  template <class T>
  void expect_error(const qv::Result<T>& r, IoKind kind, const std::string& text) {
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), kind) << r.error().to_string();
    EXPECT_EQ(r.error().to_string(), text);
  }

  fs::path runtime_;
  mode_t old_umask_ = 0;
};

TEST_F(HostFiles, RuntimeDirectoryComesFromTheProfile) {
  EXPECT_EQ(qv_stream::hostlock::session_dir(), runtime_);
  EXPECT_EQ(ha::directory_named("local-actions").value(), runtime_ / "local-actions");
}

TEST_F(HostFiles, BadNamesAreRefusedBeforeTheDiskIsTouched) {
  // These cover an empty name, an upper-case letter, an underscore, a separator, a digit and a
  // parent reference, none of which may reach the path.
  for (const char* name : {"", "Local", "local_actions", "a/b", "v2", ".."}) {
    auto r = ha::ensure_private_dir_named(name);
    ASSERT_FALSE(r) << name;
    expect_error(r, IoKind::InvalidInput, "invalid private directory name");
    EXPECT_FALSE(ha::existing_private_dir_named(name)) << name;
  }
  // The runtime directory was absent at the start, so its absence now shows that the names were
  // refused before any directory was made.
  EXPECT_FALSE(fs::exists(runtime_));
}

TEST_F(HostFiles, EnsureCreatesPrivateDirectoriesAndExistingCreatesNothing) {
  // The lookup form reports NotFound and leaves the disk alone, which lets a reader probe for a
  // channel without creating it.
  auto missing = ha::existing_private_dir_named("local-actions");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoKind::NotFound);
  EXPECT_FALSE(fs::exists(runtime_));

  auto made = ha::ensure_private_dir_named("local-actions");
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made, runtime_ / "local-actions");
  EXPECT_EQ(mode_of(*made), 0700u);
  // A second call accepts the directory it finds and returns the same path, so callers need not
  // know whether it already exists.
  EXPECT_EQ(ha::ensure_private_dir_named("local-actions").value(), *made);
  EXPECT_EQ(ha::existing_private_dir_named("local-actions").value(), *made);
  const auto other = ha::existing_private_dir_named("approval-actions");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), IoKind::NotFound);
  EXPECT_FALSE(fs::exists(runtime_ / "approval-actions"));
}

TEST_F(HostFiles, LooseOrLinkedDirectoriesAreRefusedAndNeverRepaired) {
  ::umask(002);  // the runtime directory would be created group-writable
  auto loose = ha::ensure_private_dir_named("local-actions");
  ASSERT_FALSE(loose);
  expect_error(loose, IoKind::PermissionDenied, "runtime directory is not private and owned");
  // 0777 with umask 002 gives 0775. The mode is still that afterwards, so the loose directory was
  // reported and not quietly tightened.
  EXPECT_EQ(mode_of(runtime_), 0775u);
  EXPECT_FALSE(fs::exists(runtime_ / "local-actions"));

  ::umask(022);
  fs::remove_all(runtime_);
  fs::create_directories(runtime_ / "approval-actions");
  ::chmod((runtime_ / "approval-actions").c_str(), 0750);
  // Both the creating and the lookup form must refuse an existing directory that the group can
  // enter.
  for (auto r : {ha::ensure_private_dir_named("approval-actions"), ha::existing_private_dir_named("approval-actions")}) {
    ASSERT_FALSE(r);
    expect_error(r, IoKind::PermissionDenied, "runtime directory is not private and owned");
  }
  EXPECT_EQ(mode_of(runtime_ / "approval-actions"), 0750u);

  TempDir elsewhere;
  // The link's target is itself private and owned, so the refusal can only come from the link.
  fs::create_directories(elsewhere / "x");
  ::chmod((elsewhere / "x").c_str(), 0700);
  fs::create_directory_symlink(elsewhere / "x", runtime_ / "support-identity");
  auto linked = ha::ensure_private_dir_named("support-identity");
  ASSERT_FALSE(linked);
  expect_error(linked, IoKind::PermissionDenied, "unsafe runtime directory");

  fs::remove_all(runtime_);
  fs::create_directories(runtime_.parent_path());
  // Now the runtime directory itself is the link, which must be caught even though the directory
  // requested lies one level below it.
  fs::create_directory_symlink(elsewhere / "x", runtime_);
  expect_error(ha::ensure_private_dir_named("local-actions"), IoKind::PermissionDenied,
               "unsafe runtime directory");
  expect_error(ha::check_owned_dir(runtime_), IoKind::PermissionDenied, "unsafe runtime directory");
}

TEST_F(HostFiles, OpenPrivateReadAppliesTheRuleOnPathAndFile) {
  const auto made = ha::ensure_private_dir_named("local-actions");
  ASSERT_TRUE(made) << made.error().to_string();
  const fs::path dir = *made;
  // Sixteen bytes is exactly the bound used below and must open; "over" has 17 and must not.
  testsupport::write_file(dir / "exact", std::string(16, 'x'));
  testsupport::write_file(dir / "over", std::string(17, 'x'));
  testsupport::write_file(dir / "group", "{}", 0640);
  ASSERT_EQ(::symlink((dir / "exact").c_str(), (dir / "link").c_str()), 0);
  // Opening a pipe for reading normally waits for a writer, so an implementation that opened it in
  // blocking mode would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "subdir");
  EXPECT_TRUE(ha::open_private_read(dir / "exact", 16));
  struct Case {
    const char* name;
    IoKind kind;
    // The first four rows differ in wording from "group": a wrong type or size is called unsafe, a
    // wrong mode not private.
    const char* text;  // null: the file system's own error
  } cases[] = {
      {"over", IoKind::PermissionDenied, "unsafe local action file"},
      {"link", IoKind::PermissionDenied, "unsafe local action file"},
      {"fifo", IoKind::PermissionDenied, "unsafe local action file"},
      {"subdir", IoKind::PermissionDenied, "unsafe local action file"},
      {"group", IoKind::PermissionDenied, "local action file is not private and owned"},
      {"absent", IoKind::NotFound, nullptr},
  };
  for (const auto& c : cases) {
    auto r = ha::open_private_read(dir / c.name, 16);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    if (c.text) {
      EXPECT_EQ(r.error().to_string(), c.text) << c.name;
    }
  }
  if (::geteuid() == 0) {  // only root can hand a file to another user
    testsupport::write_file(dir / "foreign", "{}");
    ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
    expect_error(ha::open_private_read(dir / "foreign", 16), IoKind::PermissionDenied,
                 "local action file is not private and owned");
  }
}

// The path is checked before it is opened: a file swapped in between is refused by the
// check of the opened file.
TEST_F(HostFiles, AFileSwappedBetweenTheCheckAndTheOpenIsRefused) {
  const auto made = ha::ensure_private_dir_named("local-actions");
  ASSERT_TRUE(made) << made.error().to_string();
  const fs::path dir = *made;
  struct Case {
    const char* what;
    std::string content;
    unsigned mode;
  } cases[] = {{"readable by others", "{}", 0644}, {"over the bound", std::string(17, 'x'), 0600}};
  for (const auto& c : cases) {
    testsupport::write_file(dir / "status", "{}");
    testsupport::write_file(dir / "swap", c.content, c.mode);
    // The child is halted at its open of the status file, after the path check has passed, and the
    // rename runs at that moment. This hits the gap every time instead of depending on timing.
    const auto run = testsupport::run_traced(
        [&] {
          auto fd = ha::open_private_read(dir / "status", 16);
          return fd ? std::string("opened") : fd.error().to_string();
        },
        testsupport::SyscallStop::open_of(dir / "status"), [&] { fs::rename(dir / "swap", dir / "status"); });
    // Without this, a run that never reached the stop could be mistaken for a proper test of the
    // swap.
    EXPECT_TRUE(run.stopped) << c.what;
    // The wording differs from both messages of the path check, which shows that the check of the
    // opened file refused it.
    EXPECT_EQ(run.result, "local action file is not private, owned, and bounded") << c.what;
  }
}

TEST_F(HostFiles, ReadPrivateJsonIsStrict) {
  const auto made = ha::ensure_private_dir_named("local-actions");
  ASSERT_TRUE(made) << made.error().to_string();
  const fs::path dir = *made;
  testsupport::write_file(dir / "ok", R"({"a":1})");
  // A repeated key is refused like broken syntax, since otherwise the meaning would depend on
  // which value the parser kept.
  testsupport::write_file(dir / "dup", R"({"a":1,"a":2})");
  testsupport::write_file(dir / "bad", "{");
  EXPECT_EQ(ha::read_private_json(dir / "ok", 64).value()["a"], 1);
  for (const char* name : {"dup", "bad"}) {
    auto r = ha::read_private_json(dir / name, 64);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), IoKind::Other) << name;
  }
}

TEST_F(HostFiles, WritePublishesCompactJsonAndFailsCleanly) {
  const auto made = ha::ensure_private_dir_named("local-actions");
  ASSERT_TRUE(made) << made.error().to_string();
  const fs::path dir = *made;
  const ha::Request req{.pid = 4242,
                        .nonce = std::string(32, 'a'),
                        .request_id = std::string(32, 'b'),
                        .issued_ms = 1700000000123,
                        .action = ha::RequestAction::KickSelected,
                        .target_ids = {std::string(32, 'c')}};
  ASSERT_TRUE(ha::write_private_atomic(dir, dir / "request-4242.json", req));
  // The exact text is compared, so key order, the absence of spaces and the explicit null for the
  // unused target are all part of the format.
  EXPECT_EQ(testsupport::read_file(dir / "request-4242.json"),
            R"({"version":1,"pid":4242,"nonce":")" + std::string(32, 'a') + R"(","request_id":")" +
                std::string(32, 'b') + R"(","issued_ms":1700000000123,"action":"kick_selected","target_id":null,)" +
                R"("target_ids":[")" + std::string(32, 'c') + R"("]})");
  EXPECT_EQ(mode_of(dir / "request-4242.json"), 0600u);

  // Over the bound: refused before anything is created, the old file stays.
  ha::Request big = req;
  // Sixty quoted ids with commas take 60 * 34 + 59 = 2099 bytes before the other fields, which is
  // past the bound for requests.
  big.target_ids.assign(60, std::string(32, 'd'));
  expect_error(ha::write_private_atomic(dir, dir / "request-4242.json", big), IoKind::InvalidData,
               "local action file too large");
  // The earlier request is still readable, so the oversized write did not truncate or replace it.
  EXPECT_NE(testsupport::read_file(dir / "request-4242.json").find("kick_selected"), std::string::npos);

  // A failing rename (the target is a directory) leaves no temporary behind.
  fs::create_directory(dir / "request-1.json");
  EXPECT_FALSE(ha::write_private_json(dir, dir / "request-1.json", qv::json::OrderedJson{{"x", 1}}, 2048));
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++entries;
    // Temporary files start with ".action-", so a leftover from the failed rename would be found
    // by its name.
    EXPECT_EQ(e.path().filename().string().rfind(".action-", 0), std::string::npos) << e.path();
  }
  // The two entries are the published request and the directory that blocked the rename; any other
  // file would be a leftover.
  EXPECT_EQ(entries, 2);
}

TEST(HostIds, IdentifiersAndTime) {
  // Upper-case digits are valid on input, although the generated ids below are expected to use
  // lower case only.
  EXPECT_TRUE(ha::valid_id(std::string(32, 'A')));
  EXPECT_TRUE(ha::valid_id("0123456789abcdefABCDEF0123456789"));
  EXPECT_FALSE(ha::valid_id(std::string(31, 'a')));
  EXPECT_FALSE(ha::valid_id(std::string(33, 'a')));
  EXPECT_FALSE(ha::valid_id(std::string(31, 'a') + "g"));
  // Several ids are drawn because a single one could satisfy the digit check by chance.
  for (int i = 0; i < 16; ++i) {
    const std::string id = *ha::random_id();
    EXPECT_TRUE(ha::valid_id(id));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  testsupport::ManualClock clock;
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1234567)));
  EXPECT_EQ(ha::now_ms(clock), 1234567u);
  // A clock set before 1970 gives 0; converting the negative count to an unsigned number would
  // instead give a huge time.
  clock.set_wall(std::chrono::system_clock::time_point(-std::chrono::seconds(5)));
  EXPECT_EQ(ha::now_ms(clock), 0u);
}

}  // namespace
