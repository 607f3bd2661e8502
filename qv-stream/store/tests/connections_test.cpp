/*
 * Exercises the saved connections as a text file: lenient parsing, rendering in a fixed form, and
 * the calls that look up, replace, stamp and remove entries. The tests share one directory fixed
 * for the process, which the fixture empties before each of them. The changing calls rewrite the
 * whole file from its parsed entries, so much of the checking is about when they must leave it
 * alone: when nothing matches, when it cannot be read as text, or when a link stands in its place.
 * The last test covers the wording of the time of last use, against a clock set by hand.
 */
#include "qv_stream/connections.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <ctime>

#include <gtest/gtest.h>

#include "testsupport/file_access.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/temp_dir.hpp"

namespace connections = qv_stream::connections;
using connections::Connection;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace qv_stream::connections {
// Lets gtest print an entry in the file's own form. The 283 bytes cut off are exactly the length
// of kHeader below, so a change to the header text needs a new number here; substr throws if the
// rendered text is shorter than that.
void PrintTo(const Connection& c, std::ostream* os) { *os << render({c}).substr(283); }
}  // namespace qv_stream::connections

namespace {

// Relative dates ("yesterday") are reckoned in UTC, whatever the machine's zone.
[[maybe_unused]] const bool kZoneSet = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return true;
}();

// Spelled out in full so that the tests can compare a written file byte for byte.
const std::string kHeader =
    "# Quorvel connections. Edited by the connection window, and safe to\n"
    "# edit by hand.\n"
    "#\n"
    "# host      a name the signalling directory resolves\n"
    "# address   ip:port for a machine the directory does not know\n"
    "# fingerprint  the certificate approved for that address\n"
    "# scale     actual | fit\n";
// Lowercase on purpose: ParseIsLenient feeds 64 uppercase letters and expects this value back.
const std::string kFp(64, 'a');

class Connections : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir());
    fs::create_directories(dir());
  }
  static fs::path dir() { return testsupport::host_runtime().config; }
  static fs::path file() { return dir() / "connections"; }
  // A save that renames a new file into place changes the inode number, so an equal number before
  // and after shows that no such save took place. lstat looks at the path itself and does not
  // follow a link.
  static ino_t inode() {
    struct stat st{};
    EXPECT_EQ(::lstat(file().c_str(), &st), 0);
    return st.st_ino;
  }
};

TEST_F(Connections, ParseIsLenient) {
  // A bad value leaves the earlier good one standing: the 63-character fingerprint does not
  // displace the 64-character one before it. Among good values the last wins, so host is h2. The
  // line ahead of the first section belongs to no entry and is dropped, and "+5" is read as 5.
  const auto entries = connections::parse(
      "host = before-any-section\n"
      "[ one ]\n"
      "host = h1\n"
      "host = h2\n"
      "fingerprint = " + std::string(64, 'A') + "\n"
      "fingerprint = " + std::string(63, 'b') + "\n"
      "scale = fit\r\n"
      "scale = zoom\n"
      "fullscreen = false\n"
      "display = +5\n"
      "last = soon\n"
      "colour = red\n"
      "no equals sign\n"
      "[]\n"
      "address = 10.0.0.1:7000\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (Connection{.name = "one", .host = "h2", .fingerprint = kFp, .fullscreen = false,
                                    .display = 5}));
  // Empty brackets still open an entry here, with an empty name; it is a rewrite of the file that
  // leaves nameless entries out, as the next test shows.
  EXPECT_EQ(entries[1], (Connection{.name = "", .address = "10.0.0.1:7000"}));
}

TEST_F(Connections, RenderAndRewriteOfHandEditedFile) {
  testsupport::write_file(file(),
                          "# my own notes\n"
                          "[desk]\n"
                          "model = Mac14,2\n"
                          "address = 192.0.2.7:7000\n"
                          "fingerprint = " + kFp + "\n"
                          "scale = actual\n"
                          "last = 1700000000\n"
                          "extra = dropped\n"
                          "[  ]\n"
                          "host = blank-entry\n");
  // False inside a successful result means that no entry matched, which is different from a failed
  // call.
  ASSERT_EQ(*connections::remove("nothing matches"), false);
  ASSERT_TRUE(connections::upsert(Connection{.name = "lab", .host = "lab-host", .fullscreen = true}));
  // Rewriting keeps only what an entry can hold. The user's own notes, the unknown key and the
  // nameless section are gone, and model has moved behind last because keys are written in a fixed
  // order.
  EXPECT_EQ(testsupport::read_file(file()), kHeader +
                                                "\n[desk]\n"
                                                "address = 192.0.2.7:7000\n"
                                                "fingerprint = " + kFp + "\n"
                                                "scale = actual\n"
                                                "last = 1700000000\n"
                                                "model = Mac14,2\n"
                                                "\n[lab]\n"
                                                "host = lab-host\n"
                                                "fullscreen = true\n");
}

TEST_F(Connections, LookupByTarget) {
  const auto name_of = [](const Connection& c) { return c.name; };
  // An entry answers to one target: its host if it has one, otherwise its address, otherwise its
  // name.
  ASSERT_TRUE(connections::write_all({
      Connection{.name = "both", .host = "h", .address = "192.0.2.1:1"},
      Connection{.name = "addr", .address = "192.0.2.2:2"},
      Connection{.name = "bare"},
  }));
  EXPECT_EQ(connections::find("h").transform(name_of), "both");
  // The address of an entry that also has a host is no second way to find it.
  EXPECT_EQ(connections::find("192.0.2.1:1"), std::nullopt);
  EXPECT_EQ(connections::find("192.0.2.2:2").transform(name_of), "addr");
  EXPECT_EQ(connections::find("bare").transform(name_of), "bare");
  EXPECT_EQ(connections::find("BARE"), std::nullopt);

  // upsert replaces the whole entry with the same target.
  ASSERT_TRUE(connections::upsert(Connection{.name = "renamed", .host = "h"}));
  // The new entry takes the old one's position, and the old address is gone because the new entry
  // has none.
  EXPECT_EQ(connections::load()[0], (Connection{.name = "renamed", .host = "h"}));
  EXPECT_EQ(connections::load().size(), 3u);
}

TEST_F(Connections, MissingFileThenUpsertTouchRemove) {
  EXPECT_TRUE(connections::load().empty());
  ASSERT_TRUE(connections::upsert(Connection{.name = "a", .host = "a"}));
  EXPECT_EQ(testsupport::read_file(file()), kHeader + "\n[a]\nhost = a\n");

  testsupport::ManualClock clock;
  clock.set_wall(std::chrono::system_clock::time_point(1700000000s));
  ASSERT_TRUE(connections::touch("a", clock));
  // An unknown target is added by touch, with the target as both name and host and the clock's
  // time as last.
  ASSERT_TRUE(connections::touch("new-host", clock));
  // Matched by target (its address here), not by name: the whole entry is replaced.
  ASSERT_TRUE(connections::upsert(Connection{.name = "a-again", .address = "a"}));
  EXPECT_EQ(connections::load(), (std::vector<Connection>{
                                     {.name = "a-again", .address = "a"},
                                     {.name = "new-host", .host = "new-host", .last = 1700000000},
                                 }));
  // One remove takes out both entries whose target is "dup" and leaves the one between them.
  ASSERT_TRUE(connections::write_all({{.name = "x", .host = "dup"}, {.name = "y"}, {.name = "z", .host = "dup"}}));
  EXPECT_EQ(*connections::remove("dup"), true);
  EXPECT_EQ(connections::load(), (std::vector<Connection>{{.name = "y"}}));

  const ino_t before = inode();
  EXPECT_EQ(*connections::remove("dup"), false);
  EXPECT_EQ(inode(), before);  // not rewritten
}

TEST_F(Connections, UnreadableFileIsNeverRewritten) {
  const std::string latin1 = "[caf\xE9]\nhost = h\n";
  testsupport::write_file(file(), latin1);
  // load() turns a failed read into an empty list. The changing calls must not build on that, or
  // they would replace the user's file with only the new entry.
  EXPECT_TRUE(connections::load().empty());
  EXPECT_FALSE(connections::try_load());
  EXPECT_FALSE(connections::upsert(Connection{.name = "n", .host = "n"}));
  EXPECT_FALSE(connections::touch("h"));
  EXPECT_FALSE(connections::remove("h"));
  EXPECT_EQ(testsupport::read_file(file()), latin1);

  // A link where the file is due: neither read through nor replaced.
  fs::remove(file());
  testsupport::write_file(dir() / "elsewhere", "[x]\nhost = h\n");
  fs::create_symlink("elsewhere", file());
  EXPECT_TRUE(connections::load().empty());
  EXPECT_FALSE(connections::upsert(Connection{.name = "n", .host = "n"}));
  EXPECT_FALSE(connections::write_all({}));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(testsupport::read_file(dir() / "elsewhere"), "[x]\nhost = h\n");
}

// Whatever refused the read, the failure names the file, and says where its bytes are no
// text, so the launcher can say which and why.
TEST_F(Connections, AReadFailureNamesTheFile) {
  const struct {
    const char* what;
    std::function<void()> spoil;
    bool not_utf8;
    int os_errno;  // of the system's refusal; 0 for none
  } cases[] = {
      {"text that is not UTF-8", [&] { testsupport::write_file(file(), "[caf\xE9]\nhost = h\n"); }, true, 0},
      {"bytes of no text at all", [&] { testsupport::write_file(file(), "\x93\x07\xF5\xF8[\xff\n\xc0"); }, true, 0},
      {"a folder in its place", [&] { fs::create_directories(file() / "inside"); }, false, 0},
      {"not readable by its owner", [&] { testsupport::write_file(file(), "[x]\nhost = h\n", 0200); }, false, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all rather than remove, since one case leaves a folder with something in it at this
    // path.
    fs::remove_all(file());
    c.spoil();
    // Mode 0200 keeps an ordinary user from reading but not root, so the last case needs this
    // guard alive while try_load runs.
    const testsupport::OwnerPermissionsOnly as_a_user;
    ASSERT_FALSE(as_a_user.error()) << *as_a_user.error();
    const auto read = connections::try_load();
    ASSERT_FALSE(read);
    const auto* named = read.error().find<connections::UnreadableFile>();
    ASSERT_TRUE(named);
    EXPECT_EQ(named->path, file().string());
    EXPECT_EQ(named->not_utf8, c.not_utf8);
    // A case that expects 0 passes both with no IoError in the failure and with one that carries
    // no errno.
    const auto* io = read.error().find<qv::IoError>();
    EXPECT_EQ(io ? io->os_errno : 0, c.os_errno);
  }
  fs::remove_all(file());
}

TEST_F(Connections, DescribeIn) {
  testsupport::ManualClock clock;
  // Turns a UTC calendar time into seconds since the epoch; tm counts months from 0 and years from
  // 1900.
  const auto at = [](int y, int mo, int d, int h, int mi) {
    std::tm tm{.tm_sec = 0, .tm_min = mi, .tm_hour = h, .tm_mday = d, .tm_mon = mo - 1, .tm_year = y - 1900};
    return static_cast<std::uint64_t>(::timegm(&tm));
  };
  // The wording goes by calendar day, not by hours elapsed: seen from 18:00 on 9 March, midnight
  // at the start of 8 March is 42 hours back and still "Yesterday".
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(at(2025, 3, 9, 18, 0))));
  struct Case {
    std::optional<std::uint64_t> last;
    const char* want;
  } cases[] = {
      {std::nullopt, ""},
      {at(2025, 3, 9, 0, 30), "Today 12:30 AM"},
      {at(2025, 3, 9, 12, 5), "Today 12:05 PM"},
      {at(2025, 3, 8, 0, 0), "Yesterday 12:00 AM"},
      {at(2025, 3, 8, 23, 59), "Yesterday 11:59 PM"},
      {at(2025, 3, 7, 9, 41), "3/7/25 9:41 AM"},
      {at(2009, 11, 30, 13, 0), "11/30/09 1:00 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(connections::describe_in(c.last, clock), c.want) << c.want;
}

}  // namespace
