/*
 * Changes a throwaway profile folder on disk and checks when FolderWatch moves its generation
 * number and when KeptRead reads again. A test takes the generation, acts on the folder and takes
 * it again: the number must differ after a change that a reader could see and stay the same
 * otherwise, with inotify and with the stat fallback alike. KeptRead sits on top, using the watch
 * to decide whether its stored answer still holds.
 */
#include "core/folder_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testsupport/inotify.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv_launcher::FolderWatch;
using qv_launcher::KeptRead;

// A profile folder "config" with a file, a lock and a link to a file outside it. Every
// timestamp lies in the past, so a write within the same clock tick still moves one.
struct Profile {
  testsupport::TempDir t;
  fs::path folder = t / "config";
  fs::path moved = t / "elsewhere";
  // Points into this same object, so a Profile must not be copied or moved; a test redirects it to
  // move the profile under a running watch.
  fs::path* where = &folder;

  Profile() {
    fs::create_directory(folder);
    fs::create_directory(moved);
    testsupport::write_file(folder / "viewer-token", "token-1");
    testsupport::write_file(folder / ".credential.lock", "");
    testsupport::write_file(t / "outside", "signal = wss://a\n");
    fs::create_symlink(t / "outside", folder / "config");
    for (const fs::path& p : {folder / "viewer-token", folder / ".credential.lock", t / "outside"}) age(p);
  }
  static void age(const fs::path& p) {
    const timespec past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), past, 0), 0) << p;
  }
  // The watch keeps a pointer to this Profile and asks it for the folder, so the Profile must be
  // declared first and outlive the watch.
  FolderWatch watch(bool inotify) {
    return FolderWatch([this] { return std::optional<fs::path>(*where); }, inotify);
  }
};

void read_whole(const fs::path& p) { (void)testsupport::read_file(p); }

// The watch falls back to its stat look without a word when the system gives it no
// inotify instance; the cases with inotify mean it.
::testing::AssertionResult inotify_to_be_had() {
  if (auto fd = testsupport::inotify_instance(); !fd) return ::testing::AssertionFailure() << fd.error().to_string();
  return ::testing::AssertionSuccess();
}

// A reader's lock: opened for writing, locked, unlocked and closed without a byte written.
void take_lock(const fs::path& p) {
  // Closing a descriptor opened for writing makes inotify report a close after writing even when
  // no byte was written, so this act catches a watch that takes that event for a change.
  const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // LOCK_NB makes a lock held elsewhere fail the test at once instead of hanging it.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

struct WatchCase {
  const char* what;
  std::function<void(Profile&)> act;
  bool changed;
};

const WatchCase kCases[] = {
    {"nothing", [](Profile&) {}, false},
    {"a file read", [](Profile& p) { read_whole(p.folder / "viewer-token"); }, false},
    {"a file read through the link", [](Profile& p) { read_whole(p.folder / "config"); }, false},
    {"a reader's lock taken and let go", [](Profile& p) { take_lock(p.folder / ".credential.lock"); }, false},
    {"a file rewritten in place, same size",
     [](Profile& p) {
       // Mode r+ keeps the file and does not truncate it: token-1 and token-2 are both seven
       // bytes, so size and inode stay the same and the timestamps must tell, which is why they
       // were aged.
       std::FILE* f = std::fopen((p.folder / "viewer-token").c_str(), "r+");
       ASSERT_NE(f, nullptr);
       std::fputs("token-2", f);
       std::fclose(f);
     },
     true},
    {"a file replaced by a rename",
     [](Profile& p) {
       testsupport::write_file(p.folder / ".tmp", "token-2");
       fs::rename(p.folder / ".tmp", p.folder / "viewer-token");
     },
     true},
    {"a file removed", [](Profile& p) { fs::remove(p.folder / "viewer-token"); }, true},
    {"a file added", [](Profile& p) { testsupport::write_file(p.folder / "viewer-token-logged-out", ""); }, true},
    {"a file's mode changed", [](Profile& p) { fs::permissions(p.folder / "viewer-token", fs::perms::owner_all); },
     true},
    {"a linked file changed at its target",
     [](Profile& p) { testsupport::write_file(p.t / "outside", "signal = wss://b\n"); }, true},
    {"the folder removed", [](Profile& p) { fs::remove_all(p.folder); }, true},
    {"the profile moved", [](Profile& p) { p.where = &p.moved; }, true},
};

TEST(FolderWatch, ReportsWhatChangesAReadAndNothingElse) {
  ASSERT_TRUE(inotify_to_be_had());
  for (const bool inotify : {true, false}) {
    for (const WatchCase& c : kCases) {
      Profile p;
      // A new folder and watch for each case, so one case's change cannot leak into the next.
      FolderWatch w = p.watch(inotify);
      const std::uint64_t before = w.generation();
      EXPECT_EQ(w.generation(), before) << c.what << (inotify ? "" : " (stat)");
      c.act(p);
      const std::uint64_t after = w.generation();
      EXPECT_EQ(after != before, c.changed) << c.what << (inotify ? "" : " (stat)");
      // The change is reported once: a further look without a new change gives the same number.
      EXPECT_EQ(w.generation(), after) << "settles: " << c.what << (inotify ? "" : " (stat)");
    }
  }
}

// A folder that is not there is looked for again on every call; once made, it is watched.
TEST(FolderWatch, AFolderMadeLaterIsWatchedFromThen) {
  ASSERT_TRUE(inotify_to_be_had());
  for (const bool inotify : {true, false}) {
    Profile p;
    fs::remove_all(p.folder);
    FolderWatch w = p.watch(inotify);
    const std::uint64_t missing = w.generation();
    EXPECT_EQ(w.generation(), missing);
    fs::create_directory(p.folder);
    const std::uint64_t made = w.generation();
    EXPECT_NE(made, missing);
    testsupport::write_file(p.folder / "viewer-token", "token-1");
    // Ageing is itself a change, so it comes before the next reading; it also lets the same-size
    // rewrite below move the timestamp.
    Profile::age(p.folder / "viewer-token");
    const std::uint64_t written = w.generation();
    EXPECT_NE(written, made) << (inotify ? "" : "(stat)");
    std::FILE* f = std::fopen((p.folder / "viewer-token").c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::fputs("token-2", f);
    std::fclose(f);
    EXPECT_NE(w.generation(), written) << "still watched " << (inotify ? "" : "(stat)");
  }
}

TEST(KeptRead, ReadsAgainOnlyAfterAChangeOrWhenTheAnswerIsNotKept) {
  Profile p;
  FolderWatch w = p.watch(true);
  KeptRead<std::string> kept;
  int reads = 0;
  bool busy = false;
  const auto read = [&] {
    ++reads;
    return busy ? std::string("busy") : testsupport::read_file(p.folder / "viewer-token");
  };
  // Tells get which answers may be stored; a busy one is returned but not kept.
  const auto keep = [](const std::string& v) { return v != "busy"; };
  EXPECT_EQ(kept.get(w, read, keep), "token-1");
  EXPECT_EQ(kept.get(w, read, keep), "token-1");
  EXPECT_EQ(reads, 1);

  testsupport::write_file(p.folder / "viewer-token", "token-2");
  busy = true;
  EXPECT_EQ(kept.get(w, read, keep), "busy");
  EXPECT_EQ(kept.get(w, read, keep), "busy");
  EXPECT_EQ(reads, 3) << "a busy answer is asked again";
  // The file has not changed since the busy answers, so the next read happens only because they
  // were not kept; the count goes 1, 3, 4.
  busy = false;
  EXPECT_EQ(kept.get(w, read, keep), "token-2");
  EXPECT_EQ(kept.get(w, read, keep), "token-2");
  EXPECT_EQ(reads, 4);
}

}  // namespace
