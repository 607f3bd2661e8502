/*
 * Checks the settings file from its line model up to its behaviour on disk. Text is parsed into
 * pairs and raw lines so that comments and unknown lines survive a save, and rendering must parse
 * back to the same lines. Saves go through a temporary file that is renamed over the old one, so
 * the disk tests look at inodes, modes and leftover names, and fork children where a limit or a
 * kill would otherwise hit the test program itself. The merging save compares an edited copy with
 * its baseline and applies only the difference to a fresh read.
 */
#include "qv_stream/settings.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "qv/private_file_test_helper.hpp"
#include "testsupport/temp_dir.hpp"

namespace settings = qv_stream::settings;
using settings::Conf;
using settings::Pair;
using settings::Raw;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// Sorted because directory_iterator promises no order, and the tests compare whole lists.
std::vector<std::string> dir_entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Uses lstat so that a link is reported as a link and not as what it points to.
struct stat stat_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

TEST(SettingsConf, ParseAndRender) {
  struct Case {
    std::string_view text;
    std::vector<settings::Line> lines;
    std::string_view rendered;
  } cases[] = {
      {"a=1\r\nb = 2\n# c\n\n  x\n=y",
       {Pair{"a", "1"}, Pair{"b", "2"}, Raw{"# c"}, Raw{""}, Raw{"  x"}, Raw{"=y"}},
       "a = 1\nb = 2\n# c\n\n  x\n=y\n"},
      {"k =\n", {Pair{"k", ""}}, "k =\n"},
      {"k = a # b\nk==x\n", {Pair{"k", "a # b"}, Pair{"k", "=x"}}, "k = a # b\nk = =x\n"},
      {"a\rb = c\rd\n", {Pair{"a\rb", "c\rd"}}, "a\rb = c\rd\n"},  // a lone CR stays in the line
      {"\xE3\x80\x80k\xC2\xA0=\tv \n  # indented\n", {Pair{"k", "v"}, Raw{"  # indented"}},
       "k = v\n  # indented\n"},
      {"", {}, ""},
      {"\n", {Raw{""}}, "\n"},
      // A raw line ending in a carriage return keeps it through any number of saves.
      {"x\r\r\n", {Raw{"x\r"}}, "x\r\r\n"},
      {"# c\r\r\r\n", {Raw{"# c\r\r"}}, "# c\r\r\r\n"},
      {"x\r\r", {Raw{"x\r\r"}}, "x\r\r\r\n"},
  };
  // Parsing removes one carriage return before a line feed, so rendering adds one to a raw line
  // that ends in one. "x\r\r\n" is held as "x\r" and written as "x\r\r\n" again. Unterminated
  // "x\r\r" loses nothing on reading and therefore gains one when written.
  for (const auto& c : cases) {
    const Conf conf = Conf::parse(c.text);
    EXPECT_EQ(conf.lines(), c.lines) << c.text;
    EXPECT_EQ(conf.to_text(), c.rendered) << c.text;
    // Guards against a file that drifts a little further with each save.
    EXPECT_EQ(Conf::parse(conf.to_text()).lines(), c.lines) << c.text;
  }
}

TEST(SettingsConf, GetSetRemove) {
  Conf conf = Conf::parse("k = 1\nj = 2\nk = 3\n# end\n");
  // Among repeated keys the last one counts, and keys are case-sensitive.
  EXPECT_EQ(conf.get("k"), "3");
  EXPECT_EQ(conf.get("K"), std::nullopt);
  Conf set = conf;
  set.set("k", "9");
  // The new value lands where the first k stood and the later k goes; if it stayed, it would
  // override the value just set.
  EXPECT_EQ(set.to_text(), "k = 9\nj = 2\n# end\n");
  Conf removed = conf;
  removed.remove("k");
  EXPECT_EQ(removed.to_text(), "j = 2\n# end\n");
  Conf appended = conf;
  appended.set("new", "");
  EXPECT_EQ(appended.to_text(), "k = 1\nj = 2\nk = 3\n# end\nnew =\n");
  EXPECT_TRUE(appended.has("new"));
  EXPECT_EQ(appended.get("new"), "");
}

TEST(SettingsConf, LoadErrors) {
  TempDir t;
  // A missing file is no error but an empty configuration.
  EXPECT_EQ(*Conf::try_load(t / "missing"), Conf{});
  testsupport::write_file(t / "latin1", "name = caf\xE9\n");
  // A plain open for reading would wait here until some writer turned up, so a blocking load would
  // hang the test.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // One byte over the limit, the smallest size that must be refused.
  testsupport::write_file(t / "huge", std::string(settings::kMaxSettingsFileBytes + 1, '#'));
  for (const char* name : {"latin1", "fifo", "huge"}) {
    EXPECT_FALSE(Conf::try_load(t / name)) << name;  // the FIFO must not block either
    // load() hides the failure behind an empty configuration; only try_load() shows it.
    EXPECT_EQ(Conf::load(t / name), Conf{}) << name;
  }
  EXPECT_EQ(Conf::try_load(t / "latin1").error().kind(), qv::IoKind::InvalidData);
}

TEST(SettingsConf, SaveKeepsModeAndRefusesSymlink) {
  TempDir t;
  testsupport::write_file(t / "host.conf", "a = 1\n", 0600);
  ASSERT_TRUE(Conf::parse("a = 2").save(t / "host.conf"));
  EXPECT_EQ(testsupport::read_file(t / "host.conf"), "a = 2\n");
  // The replacement takes over the old file's mode.
  EXPECT_EQ(stat_of(t / "host.conf").st_mode & 07777, 0600u);

  // A new file (and its missing directories) get the default mode.
  const mode_t old_umask = ::umask(022);
  // With the umask fixed at 022, the 0644 expected below does not depend on the one the program
  // was started with.
  ASSERT_TRUE(Conf::parse("b = 1").save(t / "sub" / "dir" / "config"));
  ::umask(old_umask);
  EXPECT_EQ(stat_of(t / "sub" / "dir" / "config").st_mode & 07777, 0644u);

  testsupport::write_file(t / "real", "keep\n");
  ASSERT_EQ(::symlink("real", (t / "link").c_str()), 0);
  auto refused = Conf::parse("a = 3").save(t / "link");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "refusing to replace a settings symlink");
  EXPECT_EQ(refused.error().kind(), qv::IoKind::InvalidInput);
  EXPECT_TRUE(S_ISLNK(stat_of(t / "link").st_mode));
  EXPECT_EQ(testsupport::read_file(t / "real"), "keep\n");
  // The exact list also shows that neither the saves nor the refusal left a temporary behind.
  EXPECT_EQ(dir_entries(t.path()), (std::vector<std::string>{"host.conf", "link", "real", "sub"}));
}

TEST(SettingsConf, FailedSaveLeavesOldFileAndNoTemporary) {
  TempDir t;
  // rename() of a file over a directory fails after the temporary was written.
  fs::create_directories(t / "config");
  EXPECT_FALSE(Conf::parse("a = 1").save(t / "config"));
  EXPECT_EQ(dir_entries(t.path()), std::vector<std::string>{"config"});

  // A write cut short (file size limit) in a child process.
  testsupport::write_file(t / "host.conf", "old = 1\n");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The new text is 71 bytes, so the write stops after 16. Since SIGXFSZ is ignored, the process
    // sees a write error instead of being killed. The child's exit status is inverted: 0 means
    // that the save failed, as it should.
    const rlimit lim{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::_exit(Conf::parse("key = " + std::string(64, 'v')).save(t / "host.conf") ? 1 : 0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(testsupport::read_file(t / "host.conf"), "old = 1\n");
  EXPECT_EQ(dir_entries(t.path()), (std::vector<std::string>{"config", "host.conf"}));
}

TEST(SettingsConf, WriterKilledBeforeRenameLeavesOldFile) {
  TempDir t;
  testsupport::write_file(t / "host.conf", "old = 1\n");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The hook runs once the temporary is written and before it is renamed. SIGKILL cannot be
    // caught, so the child gets no chance to clean up.
    qv::private_file::testing::before_publish = [](const fs::path&) { ::raise(SIGKILL); };
    (void)Conf::parse("new = 2").save(t / "host.conf");
    ::_exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  // Death by this signal proves that the hook was reached; a child that got past it would have
  // exited normally.
  ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  EXPECT_EQ(testsupport::read_file(t / "host.conf"), "old = 1\n");
  // The flushed temporary of the killed writer stays beside it, under its own name.
  const auto entries = dir_entries(t.path());
  // The old name is a prefix of the temporary's, so it sorts first and the temporary is
  // entries[1].
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[1].starts_with("host.conf.tmp-" + std::to_string(pid) + "-")) << entries[1];
  EXPECT_EQ(testsupport::read_file(t / entries[1]), "new = 2\n");
  // Its writer is gone, so the next save clears it.
  ASSERT_TRUE(Conf::parse("new = 3").save(t / "host.conf"));
  EXPECT_EQ(dir_entries(t.path()), std::vector<std::string>{"host.conf"});
}

TEST(SettingsConf, SaveChangesMergesOnlyOurKeys) {
  TempDir t;
  const fs::path path = t / "config";
  testsupport::write_file(path, "# mine\na = 1\nb = 1\nc = 1\n");
  const Conf baseline = Conf::load(path);

  // Meanwhile another writer changed b and duplicated c.
  testsupport::write_file(path, "# mine\na = 1\nb = 2\nc = 1\nc = 5\n# theirs\n");
  // Compared with the baseline, this copy changes a, removes c and adds d. It leaves b alone, so
  // the other writer's b = 2 stands, while c goes in both places, the duplicate included.
  Conf edited = baseline;
  edited.set("a", "9");
  edited.remove("c");
  edited.set("d", "");
  auto merged = edited.save_changes(path, baseline);
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_EQ(testsupport::read_file(path), "# mine\na = 9\nb = 2\n# theirs\nd =\n");
  // The caller gets back the merged state, including what the other writer added, and not its own
  // edited copy.
  EXPECT_EQ(*merged, Conf::load(path));
}

TEST(SettingsConf, UnchangedSaveWritesNothing) {
  TempDir t;
  const fs::path path = t / "config";
  testsupport::write_file(path, "x = on disk\n");
  // The baseline differs from the file on purpose: what counts is that the copy equals its
  // baseline, not that it equals the disk.
  const Conf baseline = Conf::parse("x = 1\n");
  const ino_t before = stat_of(path).st_ino;
  auto merged = baseline.save_changes(path, baseline);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->get("x"), "on disk");
  EXPECT_EQ(stat_of(path).st_ino, before);  // a rewrite would have renamed a new inode in
  EXPECT_EQ(testsupport::read_file(path), "x = on disk\n");
}

TEST(SettingsConf, CheckedSaveRefusalAndReadFailureWriteNothing) {
  TempDir t;
  const fs::path path = t / "config";
  testsupport::write_file(path, "a = 1\n");
  const Conf baseline = Conf::load(path);
  Conf edited = baseline;
  edited.set("a", "2");
  std::optional<Conf> seen;
  // The check sees the merged result, not only the edited key, and runs before anything is
  // written. Recording its argument shows that it was really called, and with the new value.
  auto refused = edited.save_changes_checked(path, baseline, [&](const Conf& merged) -> qv::Status {
    seen = merged;
    return qv::fail_io(qv::IoKind::InvalidInput, "value must be a positive number");
  });
  ASSERT_FALSE(refused);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->get("a"), "2");
  EXPECT_EQ(refused.error().to_string(), "value must be a positive number");
  EXPECT_EQ(testsupport::read_file(path), "a = 1\n");

  // The fresh read fails (not UTF-8): nothing is written.
  testsupport::write_file(path, "a = \xFF\n");
  // Treating the failed read as an empty file would replace the content with the edited key alone,
  // so the save has to fail instead.
  EXPECT_FALSE(edited.save_changes(path, baseline));
  EXPECT_EQ(testsupport::read_file(path), "a = \xFF\n");
}

}  // namespace
