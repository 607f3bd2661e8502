/*
 * Covers the file side of Team enrollment: the lock that keeps two enrollments apart, private
 * directories, publication that never overwrites, the host identity file, the check for a running
 * host, and removal of a viewer registration. Tests build real files, links, modes and processes,
 * then compare the message and confirm that a refused entry was left as it was. Some of the calls
 * build on others: removal, for one, takes the same enrollment lock that is tested on its own
 * first. The last two tests work in the shared host runtime profile, the others in temporary
 * directories.
 */
#include "qv_stream/enrollment_files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "qv/private_file_test_helper.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace te = qv_stream::team_enrollment;
namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Keeps the setuid, setgid and sticky bits as well, so an expected 0700 also means that none of
// those is set. lstat looks at a link itself, and a missing path gives 0.
mode_t files_mode_of(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Publication goes through a temporary file whose name starts with kTempPrefix. A count of 0 after
// a call shows that it cleaned up.
int count_temporaries(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(te::kTempPrefix)) ++n;
  return n;
}

std::string files_message(const qv::Error& e) { return e.to_string(); }

TEST(EnrollmentLock, RefusesLooseModesLinksAndSecondHolders) {
  TempDir t;
  {
    auto first = te::EnrollmentLock::acquire(t.path());
    ASSERT_TRUE(first) << files_message(first.error());
    EXPECT_EQ(files_mode_of(t / ".team-enrollment.lock") & 077, 0u);
    // The first guard is still alive, so this is refused within the same process and without
    // waiting.
    auto second = te::EnrollmentLock::acquire(t.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(files_message(second.error()), "another Team enrollment is already using this configuration directory");
  }
  EXPECT_TRUE(te::EnrollmentLock::acquire(t.path())) << "a dropped guard releases the lock";

  ::chmod((t / ".team-enrollment.lock").c_str(), 0644);
  // The lock file stays on disk after its guard is gone, which is why its mode could be loosened
  // above. An existing file with read bits for others is refused.
  auto loose = te::EnrollmentLock::acquire(t.path());
  ASSERT_FALSE(loose);
  EXPECT_EQ(files_message(loose.error()), "Team enrollment lock must be owned by this user and private");
  EXPECT_EQ(files_mode_of(t / ".team-enrollment.lock"), 0644u) << "refused, never repaired";

  TempDir l;
  ASSERT_EQ(::symlink((t / ".team-enrollment.lock").c_str(), (l / ".team-enrollment.lock").c_str()), 0);
  auto link = te::EnrollmentLock::acquire(l.path());
  ASSERT_FALSE(link);
  // The refusal comes from opening the link and not from the owner and mode check. The rest of the
  // message is the system's, so only the prefix is compared.
  EXPECT_TRUE(files_message(link.error()).starts_with("open Team enrollment lock: ")) << files_message(link.error());

  TempDir d;
  ASSERT_EQ(::mkdir((d / ".team-enrollment.lock").c_str(), 0700), 0);
  auto dir = te::EnrollmentLock::acquire(d.path());
  ASSERT_FALSE(dir);
  EXPECT_TRUE(files_message(dir.error()).starts_with("open Team enrollment lock: ")) << files_message(dir.error());
}

TEST(EnrollmentLock, ExcludesAForkedChildUntilItLetsGo) {
  TempDir t;
  // One pipe tells the parent that the child has the lock, the other tells the child when to
  // finish. Neither side depends on timing.
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto lock = te::EnrollmentLock::acquire(t.path());
    const char c = lock ? 'y' : 'n';
    (void)!::write(to_parent[1], &c, 1);
    char go;
    (void)!::read(to_child[0], &go, 1);
    // Ends without running the guard's destructor, so it is the kernel that releases the lock.
    _exit(0);
  }
  char held = 0;
  // Blocks until the child has reported, so the attempt below is sure to meet a held lock.
  ASSERT_EQ(::read(to_parent[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  auto busy = te::EnrollmentLock::acquire(t.path());
  ASSERT_FALSE(busy);
  EXPECT_EQ(files_message(busy.error()), "another Team enrollment is already using this configuration directory");
  (void)!::write(to_child[1], "x", 1);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(te::EnrollmentLock::acquire(t.path()));
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

TEST(EnrollmentFiles, PrepareCreatesPrivateLevelsAndRefusesLinksAndLooseModes) {
  TempDir t;
  // Under umask 022 a directory made with default permissions would get 0755. Finding 0700 on all
  // three levels shows that the mode was asked for, also for the parents. The umask belongs to the
  // whole process and is put back at once.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(te::prepare_private_directory(t / "a" / "b" / "c"));
  ::umask(old);
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(files_mode_of(t / p), 0700u) << p;

  ASSERT_EQ(::symlink((t / "a").c_str(), (t / "link").c_str()), 0);
  auto link = te::prepare_private_directory(t / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(files_message(link.error()), "configuration directory must be a real directory");

  // The loose mode is set by chmod because mkdir applies the umask: 0775 under 022 would come out
  // as 0755, which is accepted.
  ASSERT_EQ(::mkdir((t / "shared").c_str(), 0700), 0);
  ::chmod((t / "shared").c_str(), 0775);
  auto loose = te::prepare_private_directory(t / "shared");
  ASSERT_FALSE(loose);
  EXPECT_EQ(files_message(loose.error()), "configuration directory must be owned by this user and not group/other writable");
  EXPECT_EQ(files_mode_of(t / "shared"), 0775u);

  ASSERT_EQ(::mkdir((t / "readable").c_str(), 0755), 0);
  ::chmod((t / "readable").c_str(), 0755);
  EXPECT_TRUE(te::prepare_private_directory(t / "readable")) << "only write bits are refused for the directory";
}

TEST(EnrollmentFiles, DestinationMustBeAbsentEvenAsADanglingLink) {
  TempDir t;
  EXPECT_TRUE(te::ensure_destination_absent(t / "managed-host.json"));
  // A check that follows links would find nothing here and report the path as free. The link
  // itself occupies the name, so it has to count.
  ASSERT_EQ(::symlink((t / "nowhere").c_str(), (t / "managed-host.json").c_str()), 0);
  auto r = te::ensure_destination_absent(t / "managed-host.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(files_message(r.error()), (t / "managed-host.json").string() + " already exists; refusing to overwrite or reassign it");
}

TEST(EnrollmentFiles, PublicationAddsOneLineFeedAndNeverReplaces) {
  TempDir t;
  const fs::path dest = t / "managed-viewer.json";
  ASSERT_TRUE(te::write_private_no_replace(t.path(), dest, "{\"a\": 1}"));
  EXPECT_EQ(testsupport::read_file(dest), "{\"a\": 1}\n");
  EXPECT_EQ(files_mode_of(dest), 0600u);

  auto again = te::write_private_no_replace(t.path(), dest, "other");
  ASSERT_FALSE(again);
  EXPECT_TRUE(files_message(again.error()).starts_with("publish " + dest.string() + " without replacement: "))
      << files_message(again.error());
  EXPECT_EQ(testsupport::read_file(dest), "{\"a\": 1}\n");
  // Covers the failed attempt as well as the successful one: neither leaves its temporary behind.
  EXPECT_EQ(count_temporaries(t.path()), 0);
}

TEST(EnrollmentFiles, PublicationSucceedsOnceLinkedEvenWhenTheTemporaryCannotBeRemoved) {
  TempDir t;
  const fs::path dest = t / "managed-host.json";
  // Removing the temporary first makes the writer's own removal fail after the link.
  qv::private_file::testing::after_link = [](const fs::path& tmp) { ::unlink(tmp.c_str()); };
  // The failed clean-up shows up only as a warning on stderr, since the call itself reports
  // success. The file is in place by then, and an error would wrongly suggest that nothing was
  // published.
  testing::internal::CaptureStderr();
  auto r = te::write_private_no_replace(t.path(), dest, "x");
  const std::string err = testing::internal::GetCapturedStderr();
  // Cleared before the assertions, as a failing ASSERT returns at once and would leave the hook
  // installed for later tests.
  qv::private_file::testing::after_link = nullptr;
  ASSERT_TRUE(r) << files_message(r.error());
  EXPECT_EQ(testsupport::read_file(dest), "x\n");
  EXPECT_NE(err.find("could not remove temporary file"), std::string::npos) << err;
}

TEST(HostIdentity, PathShape) {
  const std::string refused = "--identity-path must name host-identity.pem inside an explicit directory";
  // A bare "host-identity.pem" is refused for want of a directory, and "dir/host-identity.pem/"
  // because a path that ends in a slash has an empty file name. In the accepted list, the root
  // alone is enough of a directory.
  for (const char* p : {"identity.pem", "host-identity.pem", "dir/", "dir/host-identity.pem/", ""}) {
    auto r = te::validate_identity_path_shape(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(files_message(r.error()), refused) << p;
  }
  for (const char* p : {"dir/host-identity.pem", "/host-identity.pem", "/a/b/host-identity.pem"})
    EXPECT_TRUE(te::validate_identity_path_shape(p)) << p;
}

TEST(HostIdentity, CreatedOnceThenReused) {
  TempDir t;
  // The runtime directory does not exist yet; the first call has to create it, with mode 0700.
  const fs::path path = t / "runtime" / "host-identity.pem";
  auto first = te::load_or_create_host_identity(path);
  ASSERT_TRUE(first) << files_message(first.error());
  EXPECT_EQ(files_mode_of(path), 0600u);
  EXPECT_EQ(files_mode_of(t / "runtime"), 0700u);
  auto second = te::load_or_create_host_identity(path);
  ASSERT_TRUE(second) << files_message(second.error());
  // Equal fingerprints mean that the second call loaded the stored identity. A newly generated one
  // would differ.
  EXPECT_EQ(first->fingerprint_hex(), second->fingerprint_hex());
  EXPECT_EQ(count_temporaries(t / "runtime"), 0);
}

TEST(HostIdentity, RefusesWhatItCannotTrust) {
  TempDir t;
  const fs::path path = t / "host-identity.pem";
  const std::string p = path.string();
  // The order of the checks shows in the first case: "x" is no valid PEM either, but the mode is
  // what gets reported, so it is judged before the content.
  struct Case {
    const char* name;
    std::string bytes;
    unsigned mode;
    std::string expected;  // a prefix
  } cases[] = {
      {"group-readable", "x", 0640, p + " must be owned by this user and mode 0600 or stricter"},
      {"oversized", std::string(70000, 'a'), 0600, p + " must be a bounded regular file"},
      {"not UTF-8", "\xff\xfe", 0600, "host identity is not UTF-8 PEM"},
      {"no certificate", "hello", 0600, "parse existing host identity " + p + ": no CERTIFICATE block"},
  };
  for (const auto& c : cases) {
    ::unlink(path.c_str());
    // The old file is unlinked first so that the case starts from a new one, and chmod follows
    // because the umask may take bits away when a file is created.
    testsupport::write_file(path, c.bytes, c.mode);
    ::chmod(path.c_str(), c.mode);
    auto r = te::load_or_create_host_identity(path);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(files_message(r.error()).starts_with(c.expected)) << c.name << ": " << files_message(r.error());
    // Only a missing identity is created. Replacing a damaged one would silently give the host a
    // different fingerprint.
    EXPECT_EQ(testsupport::read_file(path), c.bytes) << c.name << " is never regenerated";
  }
  ::unlink(path.c_str());
  ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0);
  auto link = te::load_or_create_host_identity(path);
  ASSERT_FALSE(link);
  EXPECT_TRUE(files_message(link.error()).starts_with("open " + p + ": ")) << files_message(link.error());
}

// Under a profile override a host started without it is found by the physical capture lock.
TEST(RunningHost, ProfileOverrideAlsoChecksThePhysicalLock) {
  testsupport::EmptyHostRuntime empty_profile;
  const auto& rt = testsupport::host_runtime();
  testsupport::IdleProcess host;
  // The process is idle and recorded only in the capture lock, so an error that names its pid must
  // have come from reading that lock.
  testsupport::write_capture_lock(host.pid());
  auto r = te::ensure_host_is_stopped(rt.runtime);
  ASSERT_FALSE(r);
  EXPECT_EQ(files_message(r.error()), "host process " + std::to_string(host.pid()) + " is already running");
}

TEST(ViewerRegistration, RemovalAndAuthority) {
  testsupport::EmptyHostRuntime empty_profile;
  const auto& rt = testsupport::host_runtime();
  // false means that there was nothing to remove, which is not an error; true is kept for a
  // registration that was really deleted.
  EXPECT_EQ(te::remove_viewer_registration().value(), false) << "missing directory";
  EXPECT_FALSE(fs::exists(rt.config)) << "nothing created";
  ASSERT_TRUE(te::prepare_private_directory(rt.config));
  EXPECT_EQ(te::remove_viewer_registration().value(), false) << "missing file";
  EXPECT_EQ(te::employee_authority().value(), std::optional<std::string>());

  const fs::path file = rt.config / "managed-viewer.json";
  testsupport::write_file(file,
                          "{\"version\": 2, \"authority\": \"https://company.example\", \"viewer_token\": \"" +
                              std::string(64, 'a') + "\"}\n");
  // The authority comes back as a normalised URL: the file has no slash after the host name, the
  // result does.
  EXPECT_EQ(te::employee_authority().value(), std::optional<std::string>("https://company.example/"));

  ::chmod(file.c_str(), 0640);
  auto loose = te::remove_viewer_registration();
  ASSERT_FALSE(loose);
  EXPECT_EQ(files_message(loose.error()), "Team viewer configuration must be owned by this user and private");
  ::chmod(file.c_str(), 0600);
  {
    // Removal takes this lock itself, so it cannot delete the file while an enrollment is under
    // way. The mode is private again by now, which leaves the lock as the only obstacle.
    auto held = te::EnrollmentLock::acquire(rt.config);
    ASSERT_TRUE(held);
    auto busy = te::remove_viewer_registration();
    ASSERT_FALSE(busy);
    EXPECT_EQ(files_message(busy.error()), "another Team enrollment is already using this configuration directory");
  }
  // The guard ended with the block, so the same call now succeeds.
  EXPECT_EQ(te::remove_viewer_registration().value(), true);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
