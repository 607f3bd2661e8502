/*
 * Runs the per-role credential store against real files in a temporary profile directory. A test
 * usually arranges files by hand or through earlier calls, makes one store call, then checks both
 * the returned value or message and what is left on disk: bytes, permission bits, and which names
 * exist. Calls in account::in take the directory as an argument, which lets profiles stand side by
 * side; the last test goes through the public functions instead. Forked children act as other
 * processes that hold the store's lock or die between two steps. The rule behind many checks is
 * that a logged-out marker beside a credential hides it, whichever was written last.
 */
#include "qv_stream/account.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "account_files.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace account = qv_stream::account;
namespace files = qv_stream::account::files;
namespace fs = std::filesystem;
using account::CredentialKind;
using testsupport::TempDir;

namespace {

constexpr auto kAccountViewer = CredentialKind::Viewer;
constexpr auto kAccountHost = CredentialKind::Host;

// Uses lstat, so a symlink reports its own bits and not those of its target; the directory test
// relies on this. A missing path gives 0, which no expectation here uses, so a file that was never
// made fails the comparison.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Folds the three outcomes of a read into one string, so that a table can hold any of them: an
// error with the prefix "error: ", the word "none" for a successful read that found no credential,
// or the credential itself.
std::string text_of(const qv::Result<std::optional<qv::Secret>>& r) {
  if (!r) return "error: " + r.error().to_string();
  if (!*r) return "none";
  return std::string((*r)->view());
}

// A profile with its configuration directory "config" (not created).
struct Profile {
  // Must stay ahead of dir: members are initialised in declaration order, and dir is built from
  // this one.
  TempDir t;
  fs::path dir = t / "config";
  // Wraps the path in the optional that the account::in calls accept. Tests pass std::nullopt in
  // its place to stand for a user without a home directory.
  std::optional<fs::path> opt() const { return dir; }
  std::string read(CredentialKind k) const { return text_of(account::in::strict_token_for(dir, k)); }
  // Unlike read(), this returns the bare message without the "error: " prefix, so expected strings
  // for the two helpers are not interchangeable.
  template <class T>
  std::string error(const qv::Result<T>& r) const {
    return r ? "ok" : r.error().to_string();
  }
};

// A forked child that runs `body` and reports on a pipe; with `hold` it then waits to be
// killed (a crashed process never unlocks), else it exits without any clean-up.
class Child {
 public:
  // Returns only once the child has written its byte or died, because the parent blocks in read.
  // After construction the effects of body are therefore in place, and a test needs no sleep to
  // wait for them.
  Child(const std::function<bool()>& body, bool hold) {
    int p[2];
    if (::pipe(p) != 0) std::abort();
    pid_ = ::fork();
    // The child never leaves this branch. If it did, it would return into the test and run the
    // rest of the suite a second time.
    if (pid_ == 0) {
      ::close(p[0]);
      const char ok = body() ? 'y' : 'n';
      (void)!::write(p[1], &ok, 1);
      // pause returns after a handled signal, hence the loop: only the kill from the parent ends a
      // holding child.
      if (hold)
        for (;;) ::pause();
      // _exit skips destructors and atexit handlers, so the child does not tear down objects it
      // merely copied from the parent at the fork, such as the test's temporary directory.
      _exit(0);
    }
    ::close(p[1]);
    (void)!::read(p[0], &result_, 1);
    ::close(p[0]);
  }
  ~Child() { kill(); }
  bool body_ok() const { return result_ == 'y'; }
  // Waits for the child after the signal. When this returns the process is gone and the kernel has
  // dropped the locks it held, so a test may acquire the lock straight away. Setting pid_ to -1
  // makes the later call from the destructor do nothing.
  void kill() {
    // A failed fork also leaves -1 here. Passing that on to ::kill would signal every process this
    // user may signal, so the guard matters for more than repeated calls.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  // Stays 0 when the child dies before reporting: the parent has closed its own write end, so read
  // meets end of file and stores nothing. body_ok() then answers false.
  char result_ = 0;
};

TEST(CredentialStore, SavesTrimmedAndReadsBack) {
  Profile p;
  auto path = account::in::save_token_for(p.opt(), kAccountViewer, "  tok-1\n\n");
  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_EQ(*path, p.dir / "viewer-token");
  // The store trims the surrounding whitespace and then adds exactly one line feed: "  tok-1\n\n"
  // becomes the six bytes "tok-1\n". Reading trims again and gives back "tok-1".
  EXPECT_EQ(testsupport::read_file(*path), "tok-1\n");
  EXPECT_EQ(mode_of(*path), 0600u);
  EXPECT_EQ(mode_of(p.dir), 0700u);
  EXPECT_EQ(p.read(kAccountViewer), "tok-1");
  // The roles live in separate files, so a Viewer save must not make a Host credential appear.
  EXPECT_EQ(p.read(kAccountHost), "none");
  // Emptiness is judged after trimming: three whitespace characters leave nothing to save.
  EXPECT_EQ(p.error(account::in::save_token_for(p.opt(), kAccountHost, " \t\n")),
            "refusing to save an empty credential");
  EXPECT_EQ(p.error(account::in::save_token_for(std::nullopt, kAccountHost, "x")),
            "no home directory to save the credential in");
  // Only the two files and the lock: no temporary left behind.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(p.dir)) names.insert(e.path().filename());
  // The exact set also proves that the refused Host save created no host-token.
  EXPECT_EQ(names, (std::set<std::string>{".credential.lock", "viewer-token"}));
}

TEST(CredentialStore, WhitespaceFileIsNoCredentialAndComparesAsNone) {
  Profile p;
  // The directory mode is then set explicitly, since the store refuses a directory that others can
  // write, whatever the umask left.
  testsupport::write_file(p.dir / "host-token", " \n\t ", 0600);
  ::chmod(p.dir.c_str(), 0700);
  EXPECT_EQ(p.read(kAccountHost), "none");
  // A whitespace-only file counts as no credential, so it does not match the expected "old". The
  // mismatch is reported as a concurrent change, and the file keeps its bytes.
  auto refused = account::in::compare_and_save_token_for(p.opt(), kAccountHost, "old", "new");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the role credential changed while registration was in progress");
  EXPECT_EQ(testsupport::read_file(p.dir / "host-token"), " \n\t ");
  // std::nullopt as the expected value means "nothing stored yet". The whitespace file meets that,
  // so the save goes through and replaces it.
  ASSERT_TRUE(account::in::compare_and_save_token_for(p.opt(), kAccountHost, std::nullopt, "new"));
  EXPECT_EQ(p.read(kAccountHost), "new");
  // The same expectation now fails because "new" is stored. Naming "new" as the expected value, as
  // the next call does, is what allows the replacement.
  EXPECT_FALSE(account::in::compare_and_save_token_for(p.opt(), kAccountHost, std::nullopt, "newer"));
  ASSERT_TRUE(account::in::compare_and_save_token_for(p.opt(), kAccountHost, "new", "newer"));
  EXPECT_EQ(p.read(kAccountHost), "newer");
}

TEST(CredentialStore, ReadBoundary) {
  struct Case {
    std::size_t bytes;
    const char* want;
  } cases[] = {{16384, "ok"}, {16385, "error: credential file is unexpectedly large"}};
  for (const auto& c : cases) {
    Profile p;
    // Written without a line feed, so the count in the table is the whole file size: 16384 bytes
    // are still read, 16385 are one too many.
    testsupport::write_file(p.dir / "viewer-token", std::string(c.bytes, 'a'), 0600);
    ::chmod(p.dir.c_str(), 0700);
    const std::string got = p.read(kAccountViewer);
    // Only a complete read is folded to "ok". A shortened credential would be compared as it is
    // and fail, so silent truncation cannot pass.
    EXPECT_EQ(got == std::string(c.bytes, 'a') ? "ok" : got, c.want) << c.bytes;
  }
}

TEST(CredentialStore, UnsafeFilesAreRefusedNotRepaired) {
  // The read and save columns are prefixes. Where only "error: " is given, any message is accepted
  // as long as there is one.
  struct Case {
    const char* name;
    std::function<void(const Profile&)> arrange;
    const char* read;  // what a Viewer read gives
    const char* save;  // what a Viewer save gives
  } cases[] = {
      {"marker is a link to a private file",
       [](const Profile& p) {
         // The target has the right content and a private mode, so being a link is the only thing
         // wrong with the marker.
         testsupport::write_file(p.t / "elsewhere", "logged out\n", 0600);
         fs::create_symlink(p.t / "elsewhere", p.dir / "viewer-token-logged-out");
       },
       "error: credential path is a symlink", "error: credential path is a symlink"},
      {"role file is a link",
       [](const Profile& p) {
         // Here too the target would be a valid credential file. The read's message is left open,
         // while the save must name the symlink.
         testsupport::write_file(p.t / "elsewhere", "tok\n", 0600);
         fs::create_symlink(p.t / "elsewhere", p.dir / "viewer-token");
       },
       "error: ", "error: credential path is a symlink"},
      {"role file is group-readable",
       [](const Profile& p) { testsupport::write_file(p.dir / "viewer-token", "tok\n", 0640); },
       "error: credential file permissions are not private", "ok"},
      {"role file is a directory", [](const Profile& p) { fs::create_directory(p.dir / "viewer-token"); },
       "error: credential path is not a regular file", "error: credential path is not a regular file"},
      {"lock is a directory", [](const Profile& p) { fs::create_directory(p.dir / ".credential.lock"); },
       "error: ", "error: "},
      {"lock is a FIFO", [](const Profile& p) { ::mkfifo((p.dir / ".credential.lock").c_str(), 0600); },
       "error: credential lock is not a regular file", "error: credential lock is not a regular file"},
  };
  for (const auto& c : cases) {
    Profile p;
    // The directory exists with mode 0700 before arrange runs, so an error can only come from the
    // entry that the case adds.
    fs::create_directories(p.dir);
    ::chmod(p.dir.c_str(), 0700);
    c.arrange(p);
    const std::string read = p.read(kAccountViewer);
    EXPECT_TRUE(read.starts_with(c.read)) << c.name << ": " << read;
    // "error: " is 7 characters long, so a size above 7 means that some text follows the prefix.
    if (std::string_view(c.read) == "error: ") {
      EXPECT_GT(read.size(), 7u) << c.name;
    }
    // Runs on the same profile after the read, so a read that quietly repaired the file would show
    // here. The group-readable file differs between the two: its content is not handed out, yet a
    // save may replace it.
    auto saved = account::in::save_token_for(p.opt(), kAccountViewer, "new");
    const std::string save = saved ? "ok" : "error: " + saved.error().to_string();
    EXPECT_TRUE(save.starts_with(c.save)) << c.name << ": " << save;
  }
  // The group-readable role file was replaced and narrowed by the save.
  Profile p;
  testsupport::write_file(p.dir / "viewer-token", "tok\n", 0640);
  ::chmod(p.dir.c_str(), 0700);
  ASSERT_TRUE(account::in::save_token_for(p.opt(), kAccountViewer, "new"));
  EXPECT_EQ(mode_of(p.dir / "viewer-token"), 0600u);
  EXPECT_EQ(p.read(kAccountViewer), "new");
  // So was a lock file left readable by others, by its next holder.
  ::chmod((p.dir / ".credential.lock").c_str(), 0644);
  // This read is that next holder: reading takes the lock too, and doing so brings the file from
  // 0644 back to 0600.
  EXPECT_EQ(p.read(kAccountViewer), "new");
  EXPECT_EQ(mode_of(p.dir / ".credential.lock"), 0600u);
}

// A control character inside a credential would bend or cut the header line it goes into:
// such a credential is neither handed out nor saved, and its file stays as it was.
TEST(CredentialStore, ControlCharactersInsideACredentialAreRefused) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // A std::string with the s suffix keeps what follows a NUL: "tok\0tail"s holds 8 bytes, where
    // a plain C string would end after 3.
    std::string credential;
  } cases[] = {
      {"carriage return", "tok\rX-Injected: 1"s}, {"line feed", "tok\nX-Injected: 1"s}, {"NUL", "tok\0tail"s},
      {"tab", "tok\ttail"s},                      {"DEL", "tok\x7Ftail"s},            {"trailing NUL", "tok\0"s},
  };
  for (const auto& c : cases) {
    Profile p;
    // The line feed at the end is the one a normal save adds and is trimmed on reading. In the
    // trailing NUL case the bytes are "tok\0\n": trimming stops at the NUL, which therefore still
    // counts as being inside the credential.
    const std::string file = c.credential + "\n";
    testsupport::write_file(p.dir / "viewer-token", file, 0600);
    ::chmod(p.dir.c_str(), 0700);
    EXPECT_EQ(p.read(kAccountViewer), "error: the stored credential is malformed") << c.name;
    // Not even the part before a NUL signs the role out: nothing was sent, nothing refused.
    for (std::string_view rejected : {std::string_view(c.credential), std::string_view("tok")}) {
      auto forgot = account::in::compare_and_forget_token_for(p.opt(), kAccountViewer, rejected);
      EXPECT_EQ(p.error(forgot), "the stored credential is malformed") << c.name;
    }
    // The message is about the malformed file and not about a changed credential, so the stored
    // text is checked before it is compared with "tok".
    EXPECT_EQ(p.error(account::in::compare_and_save_token_for(p.opt(), kAccountViewer, "tok", "new")),
              "the stored credential is malformed")
        << c.name;
    // Saved under the Host role, which has no file yet, so the refusal comes from the new
    // credential and not from the malformed Viewer file.
    EXPECT_EQ(p.error(account::in::save_token_for(p.opt(), kAccountHost, c.credential)),
              "refusing to save a malformed credential")
        << c.name;
    EXPECT_EQ(testsupport::read_file(p.dir / "viewer-token"), file) << c.name;
    EXPECT_FALSE(fs::exists(p.dir / "viewer-token-logged-out")) << c.name;
    EXPECT_FALSE(fs::exists(p.dir / "host-token")) << c.name;
  }
}

TEST(CredentialStore, DirectoryModes) {
  // Write permission for others decides the outcome. A directory at 0755 can only be read by them,
  // so the store narrows it to 0700 and goes on; at 0775 or 0777 others could already have changed
  // its entries, so it is refused and its mode left alone.
  struct Case {
    const char* name;
    std::function<void(const Profile&)> arrange;
    const char* read;
    unsigned mode_after;
  } cases[] = {
      {"0755 is narrowed", [](const Profile& p) { fs::create_directory(p.dir); ::chmod(p.dir.c_str(), 0755); },
       "none", 0700},
      {"0775 is refused", [](const Profile& p) { fs::create_directory(p.dir); ::chmod(p.dir.c_str(), 0775); },
       "error: credential directory is writable by another user", 0775},
      {"0777 is refused", [](const Profile& p) { fs::create_directory(p.dir); ::chmod(p.dir.c_str(), 0777); },
       "error: credential directory is writable by another user", 0777},
      {"a link is refused",
       [](const Profile& p) {
         // The target is a real directory with mode 0700, leaving the link itself as the only
         // reason to refuse. The 0777 expected afterwards is what lstat reports for a symlink on
         // Linux.
         fs::create_directory(p.t / "real");
         ::chmod((p.t / "real").c_str(), 0700);
         fs::create_directory_symlink(p.t / "real", p.dir);
       },
       "error: credential directory is a symlink", 0777},
      {"a file is refused", [](const Profile& p) { testsupport::write_file(p.dir, "x", 0600); },
       "error: credential directory is not a directory", 0600},
  };
  for (const auto& c : cases) {
    Profile p;
    c.arrange(p);
    // Has to come before the mode check, because it is the read that narrows the directory.
    EXPECT_EQ(p.read(kAccountViewer), c.read) << c.name;
    EXPECT_EQ(mode_of(p.dir), c.mode_after) << c.name;
  }
}

TEST(CredentialStore, ForgetWritesMarkerFirstAndSaveClearsIt) {
  Profile p;
  // No directory on disk yet: forgetting makes it, the lock and the marker.
  ASSERT_TRUE(account::in::forget_token_for(p.opt(), kAccountViewer));
  EXPECT_EQ(mode_of(p.dir), 0700u);
  EXPECT_TRUE(fs::exists(p.dir / ".credential.lock"));
  EXPECT_EQ(testsupport::read_file(p.dir / "viewer-token-logged-out"), "logged out\n");
  // Puts a credential back behind the store's back, with the marker still there. The read below
  // must answer "none": the marker outranks the file.
  testsupport::write_file(p.dir / "viewer-token", "by-hand\n", 0600);
  EXPECT_EQ(p.read(kAccountViewer), "none");
  ASSERT_TRUE(account::in::save_token_for(p.opt(), kAccountViewer, "fresh"));
  // Were the marker to survive the save, the new credential would stay hidden behind it.
  EXPECT_FALSE(fs::exists(p.dir / "viewer-token-logged-out"));
  EXPECT_EQ(p.read(kAccountViewer), "fresh");
  // Forgetting one role leaves the other.
  ASSERT_TRUE(account::in::save_token_for(p.opt(), kAccountHost, "host-1"));
  ASSERT_TRUE(account::in::forget_token_for(p.opt(), kAccountViewer));
  EXPECT_FALSE(fs::exists(p.dir / "viewer-token"));
  EXPECT_EQ(p.read(kAccountHost), "host-1");
  // Without a home directory there is nothing to sign out of, so this succeeds, whereas a save in
  // the same situation is an error.
  EXPECT_TRUE(account::in::forget_token_for(std::nullopt, kAccountViewer));
  // A marker that cannot be written stops the sign-out before the credential or the cache goes.
  ASSERT_TRUE(account::in::save_token_for(p.opt(), kAccountViewer, "kept"));
  ASSERT_TRUE(account::in::save_verified_display_email(p.opt(), "wss://d", "kept", "a@example.com"));
  // A directory at the marker's path makes the marker impossible to write. The path is free at
  // this point because the save of "kept" cleared the earlier marker.
  fs::create_directory(p.dir / "viewer-token-logged-out");
  EXPECT_EQ(p.error(account::in::forget_token_for(p.opt(), kAccountViewer)), "credential path is not a regular file");
  EXPECT_EQ(p.error(account::in::compare_and_forget_token_for(p.opt(), kAccountViewer, "kept")),
            "credential path is not a regular file");
  EXPECT_EQ(testsupport::read_file(p.dir / "viewer-token"), "kept\n");
  EXPECT_EQ(account::in::verified_display_email(p.opt(), "wss://d", "kept"), "a@example.com");
}

TEST(CredentialStore, CompareAndForgetSignsOutOnlyTheRejectedCredential) {
  Profile p;
  ASSERT_TRUE(account::in::save_token_for(p.opt(), kAccountViewer, "old"));
  // Models a late rejection: "old" is refused somewhere while a newer sign-in has already replaced
  // it. Forgetting must then leave "new" alone.
  ASSERT_TRUE(account::in::save_token_for(p.opt(), kAccountViewer, "new"));
  auto r = account::in::compare_and_forget_token_for(p.opt(), kAccountViewer, "old");
  ASSERT_TRUE(r);
  // A successful result holding false means that the stored credential was a different one and
  // nothing was removed; true means that the role was signed out.
  EXPECT_FALSE(*r);
  EXPECT_EQ(p.read(kAccountViewer), "new");
  r = account::in::compare_and_forget_token_for(p.opt(), kAccountViewer, "new");
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(p.read(kAccountViewer), "none");
  EXPECT_TRUE(fs::exists(p.dir / "viewer-token-logged-out"));
  Profile none;
  // With no directory there is nothing to compare, so the answer is false and nothing is created.
  // The unconditional forget differs: it makes the directory and the marker.
  EXPECT_FALSE(*account::in::compare_and_forget_token_for(none.opt(), kAccountViewer, "x"));
  EXPECT_FALSE(fs::exists(none.dir));
}

TEST(CredentialStore, LockIsNeverWaitedForAndDiesWithItsHolder) {
  Profile p;
  ASSERT_TRUE(account::in::save_token_for(p.opt(), kAccountViewer, "tok"));
  {
    // A second holder in this very process is refused as well.
    auto held = account::CredentialLock::acquire(p.dir);
    ASSERT_TRUE(held);
    auto r = account::in::strict_token_for(p.opt(), kAccountViewer);
    ASSERT_FALSE(r);
    EXPECT_TRUE(account::credential_store_busy(r.error()));
  }
  // The block above has ended, so the lock is free for the child to take. Once the constructor
  // returns, body has reported, and the lock is held by another live process.
  Child holder(
      [&] {
        auto lock = account::CredentialLock::acquire(p.dir);
        if (!lock) return false;
        // Moved to the heap and deliberately not deleted: a local guard would release the lock as
        // soon as the lambda returned.
        new account::CredentialLock(std::move(*lock));  // held until the child is killed
        return true;
      },
      /*hold=*/true);
  ASSERT_TRUE(holder.body_ok());
  auto r = account::in::strict_token_for(p.opt(), kAccountViewer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "credential store is busy");
  // The busy condition is still recognised after context has been added, so a caller can wrap the
  // error on its way up and test for it later.
  EXPECT_TRUE(account::credential_store_busy(r.error().context("refresh profile")));
  auto saved = account::in::save_token_for(p.opt(), kAccountViewer, "other");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(account::credential_store_busy(saved.error()));
  EXPECT_FALSE(account::in::forget_token_for(p.opt(), kAccountViewer));
  EXPECT_FALSE(account::in::verified_display_email(p.opt(), "wss://d", "tok"));
  // The refused save and forget must have changed nothing: the old credential is intact and no
  // marker was written.
  EXPECT_EQ(testsupport::read_file(p.dir / "viewer-token"), "tok\n");
  EXPECT_FALSE(fs::exists(p.dir / "viewer-token-logged-out"));
  // A holder that crashes never unlocks; the kernel does.
  holder.kill();
  EXPECT_EQ(p.read(kAccountViewer), "tok");
}

TEST(CredentialStore, CrashBetweenStepsLeavesTheRoleSignedOut) {
  struct Case {
    const char* name;
    // Runs in the parent through the ordinary calls, which take and release the lock themselves.
    // crashed_step instead calls the lower-level files functions for one single step, under the
    // lock that the child took.
    std::function<qv::Status(const Profile&)> before;
    std::function<bool(const fs::path&)> crashed_step;  // runs in a child holding the lock, which then dies
  } cases[] = {
      {"sign-in died after the credential, before clearing the marker",
       [](const Profile& p) { return account::in::forget_token_for(p.opt(), kAccountViewer); },
       [](const fs::path& dir) { return files::save_token_in_mode(dir, kAccountViewer, "half-signed-in", true).has_value(); }},
      {"sign-out died after the marker, before removing the credential",
       [](const Profile& p) {
         auto saved = account::in::save_token_for(p.opt(), kAccountViewer, "before");
         // A save yields a path and a forget yields a plain status. The table needs one type, so
         // the path is dropped and only the error is carried over.
         return saved ? qv::Status{} : qv::Status(std::unexpected(saved.error()));
       },
       [](const fs::path& dir) {
         // Writes the marker alone, so "before" is still on disk when the child ends.
         return files::write_private_marker(dir, files::logout_marker_path(dir, kAccountViewer)).has_value();
       }},
  };
  for (const auto& c : cases) {
    Profile p;
    ASSERT_TRUE(c.before(p)) << c.name;
    Child writer(
        [&] {
          auto lock = account::CredentialLock::acquire(p.dir);
          return lock && c.crashed_step(p.dir);
        },
        /*hold=*/false);
    ASSERT_TRUE(writer.body_ok()) << c.name;
    // Reaps the child, so that no other process is left with the store open when the parent reads.
    writer.kill();
    // Both cases end with a credential file and a marker side by side. Because the marker wins, a
    // half-done sign-in and a half-done sign-out both read as signed out.
    EXPECT_EQ(p.read(kAccountViewer), "none") << c.name;
    // The store works on: the next sign-in wins.
    ASSERT_TRUE(account::in::save_token_for(p.opt(), kAccountViewer, "after")) << c.name;
    EXPECT_EQ(p.read(kAccountViewer), "after") << c.name;
  }
}

TEST(CredentialStore, DisplayEmailCache) {
  Profile p;
  const std::string dir = "wss://quorvel.example/v1/registry";
  ASSERT_TRUE(account::in::save_token_for(p.opt(), kAccountViewer, "cred"));
  ASSERT_TRUE(account::in::save_verified_display_email(p.opt(), dir, "cred", "  me@example.com \n"));
  EXPECT_EQ(mode_of(p.dir / "verified-account.json"), 0600u);
  // The exact bytes are the stored format. The credential appears only as its SHA-256 digest, and
  // the e-mail has been trimmed.
  EXPECT_EQ(testsupport::read_file(p.dir / "verified-account.json"),
            "{\"version\":1,\"directory\":\"wss://quorvel.example/v1/registry\",\"credential_sha256\":\"" +
                account::credential_sha256("cred") + "\",\"email\":\"me@example.com\"}\n");
  EXPECT_EQ(account::in::verified_display_email(p.opt(), dir, "cred"), "me@example.com");
  // The directory is compared as plain text: one more slash at the end makes it another directory,
  // and the cached e-mail is not shown.
  EXPECT_EQ(account::in::verified_display_email(p.opt(), dir + "/", "cred"), std::nullopt);
  EXPECT_EQ(account::in::verified_display_email(p.opt(), dir, "other"), std::nullopt);

  const std::string digest = account::credential_sha256("cred");
  // The cases carry the matching directory and digest, so the named oddity alone decides. The
  // oversized one puts its 16384 bytes of padding into an unknown member, which would be ignored
  // in a small file, so its size is what rules it out.
  struct Case {
    const char* name;
    std::string file;
    bool readable;
  } cases[] = {
      {"blank e-mail", R"({"version":1,"directory":")" + dir + R"(","credential_sha256":")" + digest +
                           R"(","email":"  "})",
       false},
      {"version 2", R"({"version":2,"directory":")" + dir + R"(","credential_sha256":")" + digest +
                        R"(","email":"a@b"})",
       false},
      {"repeated member", R"({"version":1,"version":1,"directory":")" + dir + R"(","credential_sha256":")" +
                              digest + R"(","email":"a@b"})",
       false},
      {"extra member ignored", R"({"version":1,"x":[1],"directory":")" + dir + R"(","credential_sha256":")" +
                                   digest + R"(","email":"a@b"})",
       true},
      {"oversized", R"({"version":1,"directory":")" + dir + R"(","credential_sha256":")" + digest +
                        R"(","email":"a@b","pad":")" + std::string(16384, 'x') + "\"}",
       false},
  };
  for (const auto& c : cases) {
    testsupport::write_file(p.dir / "verified-account.json", c.file, 0600);
    EXPECT_EQ(account::in::verified_display_email(p.opt(), dir, "cred").has_value(), c.readable) << c.name;
  }

  // A Viewer save discards the cache; a Host save leaves it.
  ASSERT_TRUE(account::in::save_verified_display_email(p.opt(), dir, "cred", "me@example.com"));
  // The cache is bound to the digest of the Viewer credential. Replacing that credential makes it
  // stale; a Host credential has no part in it.
  ASSERT_TRUE(account::in::save_token_for(p.opt(), kAccountHost, "host"));
  EXPECT_TRUE(fs::exists(p.dir / "verified-account.json"));
  ASSERT_TRUE(account::in::save_token_for(p.opt(), kAccountViewer, "cred2"));
  EXPECT_FALSE(fs::exists(p.dir / "verified-account.json"));

  struct Refusal {
    // Whitespace counts as empty for all three inputs. The last e-mail is 16400 bytes long, too
    // much for the cache whatever the other fields add.
    std::string directory, credential, email, want;
  } refusals[] = {{" ", "c", "e", "account directory is empty"},
                  {"d", "\n", "e", "viewer credential is empty"},
                  {"d", "c", " ", "verified account email is empty"},
                  {"d", "c", std::string(16400, 'e'), "verified account cache is too large"}};
  for (const auto& r : refusals)
    EXPECT_EQ(p.error(account::in::save_verified_display_email(p.opt(), r.directory, r.credential, r.email)), r.want);
  EXPECT_EQ(p.error(account::in::save_verified_display_email(std::nullopt, "d", "c", "e")),
            "no home directory for the account display cache");
}

TEST(CredentialStore, DefaultDeviceName) {
  // The name is the trimmed host name up to its first dot, or "unnamed" if that leaves nothing, as
  // for ".example". The byte FF is not valid UTF-8 and becomes U+FFFD, encoded EF BF BD. The
  // literals are split before "box" because b is a hex digit and would otherwise be read as part
  // of the escape.
  struct Case {
    const char* hostname;
    const char* want;
  } cases[] = {{"studio.corp.example\n", "studio"}, {"  plain \n", "plain"}, {"", "unnamed"},
               {".example", "unnamed"}, {"\xff" "box.lan", "\xEF\xBF\xBD" "box"}};
  for (const auto& c : cases) EXPECT_EQ(files::device_name_from_hostname(c.hostname), c.want) << c.hostname;
  // A name that was given is returned untouched, spaces included; only an empty one falls back to
  // the host name.
  EXPECT_EQ(account::default_device_name(" Kept As Given "), " Kept As Given ");
  // Zero-filled and passed with one byte less than its size, so the text ends in a NUL even if
  // gethostname cuts it short.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(account::default_device_name(""), files::device_name_from_hostname(host));
}

// The public functions find the directory through QUORVEL_PROFILE_DIR.
TEST(CredentialStore, PublicFunctionsUseTheProfile) {
  testsupport::EmptyHostRuntime empty_profile;
  EXPECT_FALSE(account::token());
  ASSERT_TRUE(account::save_token_for(kAccountViewer, "tok"));
  EXPECT_EQ(testsupport::read_file(testsupport::host_runtime().config / "viewer-token"), "tok\n");
  // token() takes no role; here it finds the credential saved for the Viewer.
  EXPECT_EQ(account::token()->view(), "tok");
  ASSERT_TRUE(account::save_verified_display_email("wss://d", "tok", "a@b"));
  EXPECT_EQ(account::verified_display_email("wss://d", "tok"), "a@b");
  EXPECT_TRUE(*account::compare_and_forget_token_for(kAccountViewer, "tok"));
  EXPECT_FALSE(account::token_for(kAccountViewer));
}

}  // namespace
