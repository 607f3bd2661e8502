/*
 * Exercises the list of recent connections kept in support-identity/recent.json. read_recent
 * returns all entries or a typed error, while recent leaves out hidden entries and turns a failure
 * into an empty list. Removing and renaming read the file, change every entry with the given ID
 * and write the whole list back, so a file that cannot be read cannot be changed either. The tests
 * plant exact bytes and compare exact bytes afterwards.
 */
#include "qv_stream/support_recent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testsupport/file_access.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace sr = qv_stream::support_runtime;
namespace fs = std::filesystem;

namespace {

// Writes consecutive numbers as a JSON array: bytes_json(200) runs from 200 to 231. Nothing keeps
// them within a byte, so bytes_json(225) ends at 256, which the decoding test uses.
std::string bytes_json(int first, int count = 32) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(first + i);
  return out + "]";
}

// One element as the writer lays it out; `tail` goes before the closing brace.
std::string entry(const std::string& id, const std::string& name, const std::string& tail = "") {
  // Keys stand in the writer's order with no spaces, so a rewritten file can be compared as a
  // string. The name goes in unescaped, which lets a test plant invalid bytes.
  return "{\"public_id\":\"" + id + "\",\"name\":\"" + name +
         "\",\"last_connected_at\":1700000000,\"authority\":\"https://support.quorvel.example\"," +
         "\"installation_key\":" + bytes_json(0) + ",\"host_fingerprint\":" + bytes_json(200) +
         tail + "}";
}

constexpr const char* kId = "123456789012";
// The leading zeros would be lost if an ID were ever handled as a number.
constexpr const char* kOther = "000000000007";

class RecentConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::host_runtime().runtime / "support-identity";
    file_ = dir_ / "recent.json";
    testsupport::reset_host_runtime();
  }
  void seed(const std::string& bytes, mode_t mode = 0600) {
    fs::create_directories(dir_.parent_path());
    // Accepts an existing directory, so a test may seed again without a reset between cases.
    fs::create_directories(dir_);
    // Replaces whatever mode the umask left with exactly 0700.
    fs::permissions(dir_, fs::perms::owner_all);
    testsupport::write_file(file_, bytes, mode);
  }
  std::string content() const { return testsupport::read_file(file_); }

  fs::path dir_;
  fs::path file_;
};

TEST_F(RecentConnections, WithoutAFileTheListIsEmptyAndOnlyRemovingWritesOne) {
  auto all = sr::read_recent();
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_TRUE(all->empty());
  EXPECT_TRUE(sr::recent().empty());

  // Renaming needs an entry to change, so a missing file gives "not found" and is not created.
  // Removing an unknown ID succeeds and writes the list back, here as an empty array.
  auto renamed = sr::rename_recent(kId, "Alice");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().to_string(), "recent connection not found");
  EXPECT_FALSE(fs::exists(file_));

  ASSERT_TRUE(sr::remove_recent(kId));
  EXPECT_EQ(content(), "[]");
}

TEST_F(RecentConnections, EntriesDecodeInFileOrderAndHiddenOnesAreNotShown) {
  // The first and third entries share an ID, and both must survive decoding. An unknown key is
  // ignored, and a missing "hidden" counts as false.
  seed("[" + entry(kId, "A", ",\"note\":{\"x\":[1]}") + "," + entry(kOther, "B", ",\"hidden\":true") + "," +
       entry(kId, "C", ",\"hidden\":false") + "]");
  auto all = sr::read_recent();
  ASSERT_TRUE(all) << all.error().to_string();
  ASSERT_EQ(all->size(), 3u);
  const auto& first = (*all)[0];
  EXPECT_EQ(first.public_id, kId);
  EXPECT_EQ(first.name, "A");
  EXPECT_EQ(first.last_connected_at, 1700000000u);
  EXPECT_EQ(first.authority, "https://support.quorvel.example");
  EXPECT_EQ(first.installation_key[31], 31);
  // Values above 127 show that the bytes are unsigned; a signed byte would turn 200 into -56.
  EXPECT_EQ(first.host_fingerprint[0], 200);
  EXPECT_EQ(first.host_fingerprint[31], 231);
  EXPECT_FALSE(first.hidden);
  EXPECT_TRUE((*all)[1].hidden);
  EXPECT_FALSE((*all)[2].hidden);

  auto shown = sr::recent();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].name, "A");
  EXPECT_EQ(shown[1].name, "C");
}

TEST_F(RecentConnections, RemovingHidesEveryEntryOfTheTypedIdAndRewritesTheRest) {
  // Unknown keys and a false "hidden" are not written back; order is kept.
  const std::string before = "[" + entry(kId, "A", ",\"note\":1") + "," + entry(kOther, "B", ",\"hidden\":false") +
                             "," + entry(kId, "C", ",\"hidden\":true") + "]";
  // The third entry was hidden already and must carry the flag once, not twice.
  const std::string hidden_both = "[" + entry(kId, "A", ",\"hidden\":true") + "," + entry(kOther, "B") + "," +
                                  entry(kId, "C", ",\"hidden\":true") + "]";
  // An unlisted ID still causes a rewrite, so "note" and the false "hidden" disappear although no
  // entry is meant to change.
  const std::string untouched = "[" + entry(kId, "A") + "," + entry(kOther, "B") + "," +
                                entry(kId, "C", ",\"hidden\":true") + "]";
  // Spaces, hyphens, tabs, carriage returns, line feeds and form feeds in a typed ID are dropped
  // before it is compared.
  struct Case {
    const char* typed;
    const std::string& after;
  } cases[] = {
      {"123456789012", hidden_both},       {"123 456 789 012", hidden_both}, {"123-456-789-012", hidden_both},
      {" 123456789012\n", hidden_both},    {"\t123-456 789\r\f012", hidden_both},
      {"999999999999", untouched},  // not listed: the same entries written again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The previous case rewrote the file, so each one starts again from `before`.
    seed(before);
    ASSERT_TRUE(sr::remove_recent(c.typed));
    EXPECT_EQ(content(), c.after);
  }
  seed(before);
  ASSERT_TRUE(sr::remove_recent(kId));
  auto shown = sr::recent();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].public_id, kOther);
}

TEST_F(RecentConnections, RenamingNamesEveryEntryOfTheIdHiddenOnesToo) {
  // Longer than the 64 characters a name may keep, so its last 6 must go.
  const std::string long_name(70, 'n');
  struct Case {
    std::string typed;
    std::string stored;
  } cases[] = {
      {"Alice", "Alice"},
      {"  Bob \t", "Bob"},
      {"   ", kId},               // nothing left: the ID itself
      {"\x01\x02\x7f", kId},      // control characters only
      {long_name, std::string(64, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Two entries share the ID, one of them hidden. Both must take the new name, and the hidden
    // one must stay hidden.
    seed("[" + entry(kId, "A") + "," + entry(kOther, "B") + "," + entry(kId, "C", ",\"hidden\":true") + "]");
    ASSERT_TRUE(sr::rename_recent("123-456-789-012", c.typed));
    EXPECT_EQ(content(), "[" + entry(kId, c.stored) + "," + entry(kOther, "B") + "," +
                             entry(kId, c.stored, ",\"hidden\":true") + "]");
  }
  // With no matching entry, renaming fails and the file keeps its bytes.
  seed("[" + entry(kOther, "B") + "]");
  auto missing = sr::rename_recent(kId, "Alice");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "recent connection not found");
  EXPECT_EQ(content(), "[" + entry(kOther, "B") + "]");
}

TEST_F(RecentConnections, MalformedIdsFailBeforeAnythingIsRead) {
  // One digit short, one too many, none, letters, and two characters that do not count as
  // separators: the vertical tab and the underscore.
  for (const char* typed : {"12345678901", "1234567890123", "", "abcdefghijkl", "123456789012\v", "123_456_789_012"}) {
    SCOPED_TRACE(typed);
    // Both calls run while the list is built, before the first result is checked.
    for (auto r : {sr::remove_recent(typed), sr::rename_recent(typed, "x")}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), "ID는 숫자 12자리입니다.");
    }
  }
  // Not even the runtime directory was created, so the ID is checked before any file work.
  EXPECT_FALSE(fs::exists(testsupport::host_runtime().runtime));
}

// Each failure names the file and what its bytes are not, for the window to say.
TEST_F(RecentConnections, AFileThatDoesNotDecodeIsNeitherShownNorChanged) {
  using enum sr::Undecodable;
  const std::string ok_key = "\"installation_key\":" + bytes_json(0);
  // Swaps the key array inside an otherwise valid entry, so only the key can be at fault.
  auto with_key = [&](const std::string& key) {
    std::string e = entry(kId, "A");
    return "[" + e.replace(e.find(ok_key), ok_key.size(), "\"installation_key\":" + key) + "]";
  };
  std::string no_name = entry(kId, "A");
  // 11 is the length of the text cut out, "name":"A", with its quotes, colon and comma.
  no_name.replace(no_name.find("\"name\":\"A\","), 11, "");
  // NotAList means valid JSON of the wrong shape, and a single bad element such as the 7 fails the
  // whole list. NotJson covers text that does not parse, including a repeated key. The last case
  // is neither UTF-8 nor JSON and must be reported as NotUtf8, so the encoding has precedence.
  const struct {
    std::string bytes;
    sr::Undecodable content;
  } cases[] = {
      {with_key(bytes_json(0, 31)), NotAList},
      {with_key(bytes_json(0, 33)), NotAList},
      {with_key(bytes_json(225)), NotAList},  // runs past 255
      {with_key("\"AAAA\""), NotAList},
      {"[" + no_name + "]", NotAList},
      {"[" + entry(kId, "A", ",\"hidden\":null") + "]", NotAList},
      {"[" + entry(kId, "A", ",\"hidden\":1") + "]", NotAList},
      {"[" + entry(kId, "A") + ",7]", NotAList},
      {"{\"list\":[]}", NotAList},
      {"[" + entry(kId, "A", ",\"name\":\"again\"") + "]", NotJson},  // a key twice
      {"[" + entry(kId, "A") + "] x", NotJson},
      {"recent partners: none", NotJson},
      {"[" + entry(kId, "Caf\xE9") + "]", NotUtf8},  // Latin-1 in a name
      {"\x93\x07\xF5\xF8[\xff", NotUtf8},  // bytes of no text at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    seed(c.bytes);
    const auto read = sr::read_recent();
    ASSERT_FALSE(read);
    const auto* named = read.error().find<sr::UnreadableFile>();
    ASSERT_TRUE(named);
    EXPECT_EQ(named->path, file_.string());
    EXPECT_EQ(named->content, c.content);
    EXPECT_TRUE(sr::recent().empty());
    // Both calls have to decode the list first. Writing after a failed read would replace content
    // the user may still want to recover, so the bytes are compared again below.
    EXPECT_FALSE(sr::remove_recent(kId));
    EXPECT_FALSE(sr::rename_recent(kId, "B"));
    EXPECT_EQ(content(), c.bytes);
  }
}

// A file refused before its bytes are read names the file, and says nothing of its bytes.
TEST_F(RecentConnections, UnsafeFilesAreRefusedWithTheirPrivateFileErrors) {
  const std::string list = "[" + entry(kId, "A") + "]";
  struct Case {
    const char* what;
    mode_t mode;
    bool link;
    const char* message;
  } cases[] = {
      {"group readable", 0640, false, "local action file is not private and owned"},
      {"symbolic link", 0600, true, "unsafe local action file"},
      {"not readable by its owner", 0200, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the link and real.json left by an earlier case; otherwise seed would meet the old
    // link.
    testsupport::reset_host_runtime();
    seed(list, c.mode);
    if (c.link) {
      // The real file stays in the same directory with mode 0600, so the link is the only thing
      // wrong.
      fs::rename(file_, dir_ / "real.json");
      fs::create_symlink(dir_ / "real.json", file_);
    }
    {
      // Root can read a 0200 file in spite of its mode, so EACCES can be expected only while this
      // guard is in force.
      const testsupport::OwnerPermissionsOnly as_a_user;
      ASSERT_FALSE(as_a_user.error()) << *as_a_user.error();
      auto r = sr::read_recent();
      ASSERT_FALSE(r);
      const auto* named = r.error().find<sr::UnreadableFile>();
      ASSERT_TRUE(named);
      EXPECT_EQ(named->path, file_.string());
      EXPECT_FALSE(named->content);
      if (c.message) {
        EXPECT_EQ(r.error().to_string(), c.message);
      } else {
        // With no fixed message, the case checks the error number carried in the typed error
        // instead of its text.
        const auto* io = r.error().find<qv::IoError>();
        ASSERT_TRUE(io);
        EXPECT_EQ(io->os_errno, EACCES);
      }
      EXPECT_TRUE(sr::recent().empty());
      auto removed = sr::remove_recent(kId);
      ASSERT_FALSE(removed);
      // Removing starts with the same read, so it fails with the same text.
      EXPECT_EQ(removed.error().to_string(), r.error().to_string());
    }
    EXPECT_EQ(testsupport::read_file(c.link ? dir_ / "real.json" : file_), list);
  }
}

TEST_F(RecentConnections, TheFileIsBoundedAt32768BytesForReadingAndWriting) {
  // The size of a one-entry file with an empty name. Each added 'n' is one byte, so file_of(total)
  // is exactly `total` bytes long, provided total is not below this size.
  const std::string frame = "[" + entry(kId, "") + "]";
  auto file_of = [&](std::size_t total) { return "[" + entry(kId, std::string(total - frame.size(), 'n')) + "]"; };

  seed(file_of(32768));
  auto read = sr::read_recent();
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->size(), 1u);

  seed(file_of(32769));
  auto over = sr::read_recent();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "unsafe local action file");

  // Hiding adds 14 bytes, which the bound does not leave room for.
  const std::string near = file_of(32768 - 13);
  seed(near);
  auto grown = sr::remove_recent(kId);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().to_string(), "local action file too large");
  const auto* unsaved = grown.error().find<sr::UnsavedFile>();
  ASSERT_TRUE(unsaved) << "a change not written back names the file";
  EXPECT_EQ(unsaved->path, file_.string());
  // The failed write must leave the old list whole, neither cut short nor emptied.
  EXPECT_EQ(content(), near);
  seed(file_of(32768 - 14));
  EXPECT_TRUE(sr::remove_recent(kId));
  // The full size also shows that hiding an entry does not shorten its name, although renaming
  // would cut it to 64 characters.
  EXPECT_EQ(content().size(), 32768u);
}

}  // namespace
