/*
 * Loads the managed host and viewer configuration files from a temporary directory and checks what
 * is accepted, how it is normalised, and which message each refusal gives. Small builders produce
 * valid JSON with one part replaceable, so a refused file differs from an accepted one in a single
 * respect. The loaders answer in two layers: an outer result that holds an error when a file is
 * refused, and an inner optional that is empty when there is no file. The last test applies the
 * authority rule directly, without files.
 */
#include "qv_stream/managed_session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace ms = qv_stream::managed_session;
namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// 64 hexadecimal digits, the length a token must have; the refusal table uses 63 to fall just
// short.
const std::string kToken(64, 'a');
const std::string kFingerprint = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string message(const qv::Error& e) { return e.to_string(); }

// Arguments are pasted in without JSON escaping, and `extra` lands right after the last value, so
// it has to bring its own leading comma. The refusal table cuts off the first 13 characters,
// exactly {"version": 1, so a change to this opening text must be matched there.
std::string host_json(std::string_view authority = "https://company.example", std::string_view workspace = "ws-1",
                      std::string_view token = kToken, std::string_view extra = "") {
  return "{\"version\": 1, \"authority\": \"" + std::string(authority) + "\", \"workspace_id\": \"" +
         std::string(workspace) + "\", \"host_id\": \"host_1\", \"host_token\": \"" + std::string(token) +
         "\", \"host_fingerprint\": \"" + kFingerprint + "\"" + std::string(extra) + "}";
}

// The three-key form, which names no workspace or host. Passing version 1 gives a file whose
// number contradicts its keys.
std::string viewer_v2(int version = 2, std::string_view extra = "") {
  return "{\"version\": " + std::to_string(version) +
         ", \"authority\": \"http://127.0.0.1:8080\", \"viewer_token\": \"" + kToken + "\"" + std::string(extra) + "}";
}

// The six-key form, which also names the host to view. Its authority already ends in a slash,
// unlike the one in the three-key form.
std::string viewer_v1(int version = 1) {
  return "{\"version\": " + std::to_string(version) +
         ", \"authority\": \"https://company.example/\", \"workspace_id\": \"ws\", \"host_id\": \"h\", "
         "\"host_fingerprint\": \"" +
         kFingerprint + "\", \"viewer_token\": \"" + kToken + "\"}";
}

// The paths are only names inside the temporary directory; no file exists until a test writes one.
class ManagedFiles : public ::testing::Test {
 protected:
  fs::path host() const { return dir_.path() / "managed-host.json"; }
  fs::path viewer() const { return dir_.path() / "managed-viewer.json"; }
  TempDir dir_;
};

TEST_F(ManagedFiles, ReadsBothFilesInTheirWrittenForms) {
  // Mixed case, an explicit default port, an upper-case token and trailing newlines are all
  // accepted in one file.
  testsupport::write_file(host(), host_json("https://Company.Example:443", "ws-1", std::string(64, 'A')) + "\n\n");
  auto policy = ms::load_host_policy_at(host());
  ASSERT_TRUE(policy) << message(policy.error());
  ASSERT_TRUE(*policy);
  // The host name is lowered, port 443 is dropped as the default for https, and the root path is
  // added.
  EXPECT_EQ((*policy)->authority.text(), "https://company.example/");
  EXPECT_EQ((*policy)->workspace_id, "ws-1");
  EXPECT_EQ((*policy)->host_id, "host_1");
  EXPECT_EQ((*policy)->fingerprint_hex(), kFingerprint);
  EXPECT_EQ((*policy)->host_token.view(), std::string(64, 'A')) << "either case of hexadecimal is read";
  // The file has no such key, so the limit comes from the loader.
  EXPECT_EQ((*policy)->client.total_limit, std::chrono::seconds(5));

  testsupport::write_file(viewer(), viewer_v2());
  auto v2 = ms::load_viewer_credentials_at(viewer());
  ASSERT_TRUE(v2 && *v2) << message(v2.error());
  EXPECT_EQ((*v2)->authority.text(), "http://127.0.0.1:8080/");
  // A version 2 file carries no target; the version 1 file below must yield one.
  EXPECT_FALSE((*v2)->target);

  ::unlink(viewer().c_str());
  testsupport::write_file(viewer(), viewer_v1());
  auto v1 = ms::load_viewer_credentials_at(viewer());
  ASSERT_TRUE(v1 && *v1) << message(v1.error());
  ASSERT_TRUE((*v1)->target);
  EXPECT_EQ((*v1)->target->workspace_id, "ws");
  // The fingerprint text starts with 0011, so its second byte is 0x11.
  EXPECT_EQ((*v1)->target->host_fingerprint[1], 0x11);
}

// A missing file is not an error, and neither is a missing directory above it: the result holds a
// value, and that value is an empty optional.
TEST_F(ManagedFiles, AbsentMeansNone) {
  EXPECT_FALSE(ms::load_host_policy_at(host()).value());
  EXPECT_FALSE(ms::load_viewer_credentials_at(dir_.path() / "missing" / "managed-viewer.json").value());
}

// Each row breaks one rule and expects the message for that rule. A known set of viewer keys with
// the other form's version number is reported as an unsupported version, while a wrong set of keys
// is reported as an invalid configuration. The oversized file has 16385 bytes, one more than 16
// KiB. A repeated key is refused even though both copies hold the same value.
TEST_F(ManagedFiles, RefusalTable) {
  const std::string h = host().string();
  const std::string v = viewer().string();
  struct Case {
    const char* name;
    bool viewer_file;
    std::string bytes;
    unsigned mode;
    std::string expected;  // a prefix of the message
  } cases[] = {
      {"viewer six keys version 2", true, viewer_v1(2), 0600, "unsupported managed configuration version 2"},
      {"viewer three keys version 1", true, viewer_v2(1), 0600, "unsupported managed configuration version 1"},
      {"viewer extra key", true, viewer_v2(2, ", \"x\": 1"), 0600, "invalid managed viewer configuration " + v + ": "},
      {"viewer missing key", true, "{\"version\": 2, \"authority\": \"https://a.example\"}", 0600,
       "invalid managed viewer configuration " + v + ": "},
      {"viewer repeated key", true, viewer_v2(2, ", \"version\": 2"), 0600,
       "invalid managed viewer configuration " + v + ": "},
      {"host extra key", false, host_json("https://a.example", "ws", kToken, ", \"x\": 1"), 0600,
       "invalid managed host configuration: "},
      {"host version 2", false, "{\"version\": 2" + host_json().substr(13), 0600,
       "unsupported managed configuration version 2"},
      {"host not JSON", false, "{" + host_json().substr(13), 0600, "invalid managed host configuration: "},
      {"too large", false, std::string(16385, ' '), 0600, "managed configuration " + h + " is too large"},
      {"group readable", false, host_json(), 0640,
       "managed configuration " + h + " must be owned by this user and mode 0600 or stricter"},
      {"http to a name", false, host_json("http://localhost:8080"), 0600,
       "managed authority must use HTTPS (HTTP is only allowed for explicit localhost tests)"},
      {"path", false, host_json("https://a.example/api"), 0600, "managed authority must not contain a path"},
      {"user", false, host_json("https://u@a.example"), 0600,
       "managed authority may not contain credentials, query, or fragment"},
      {"query", false, host_json("https://a.example/?q"), 0600,
       "managed authority may not contain credentials, query, or fragment"},
      {"fragment", false, host_json("https://a.example/#f"), 0600,
       "managed authority may not contain credentials, query, or fragment"},
      {"unparsable", false, host_json("not a url"), 0600, "invalid managed authority: "},
      {"short token", false, host_json("https://a.example", "ws", std::string(63, 'a')), 0600,
       "invalid managed host_token"},
      {"long workspace", false, host_json("https://a.example", std::string(129, 'w')), 0600,
       "invalid managed workspace_id"},
      {"dotted workspace", false, host_json("https://a.example", "a.b"), 0600, "invalid managed workspace_id"},
  };
  for (const auto& c : cases) {
    const fs::path path = c.viewer_file ? viewer() : host();
    ::unlink(path.c_str());
    // The mode is set again by chmod because the umask can clear bits when a file is created:
    // under 077 the 0640 row would become 0600 and no longer test anything.
    testsupport::write_file(path, c.bytes, c.mode);
    ::chmod(path.c_str(), c.mode);
    // The error is taken without checking for success first, so every row in the table has to be
    // one that is refused.
    const auto err = c.viewer_file ? ms::load_viewer_credentials_at(path).error() : ms::load_host_policy_at(path).error();
    // Only the start is compared, which leaves the parser's or system's own detail after the colon
    // free to vary.
    EXPECT_TRUE(message(err).starts_with(c.expected)) << c.name << ": " << message(err);
    EXPECT_EQ(testsupport::read_file(path), c.bytes) << c.name << ": never repaired";
  }
}

TEST_F(ManagedFiles, RefusesLinksAndSharedDirectories) {
  const std::string h = host().string();
  // The target is a valid configuration, so the link is the only reason left to refuse it.
  testsupport::write_file(dir_.path() / "real.json", host_json());
  ASSERT_EQ(::symlink((dir_.path() / "real.json").c_str(), host().c_str()), 0);
  // The message starts with "open", so the link is refused while opening, before any content is
  // judged.
  auto link = ms::load_host_policy_at(host());
  ASSERT_FALSE(link);
  EXPECT_TRUE(message(link.error()).starts_with("open " + h + ": ")) << message(link.error());

  ::unlink(host().c_str());
  testsupport::write_file(host(), host_json());
  ::chmod(dir_.path().c_str(), 0775);
  // The file itself is acceptable; only the group write bit of 0775 on its directory is at fault.
  // The mode is put back before the assertions, because a failing ASSERT leaves the test at once.
  auto shared = ms::load_host_policy_at(host());
  ::chmod(dir_.path().c_str(), 0700);
  ASSERT_FALSE(shared);
  EXPECT_EQ(message(shared.error()), "managed configuration directory " + dir_.path().string() +
                                         " must be owned by this user and not group/other writable");
}

TEST(ManagedSession, AuthorityRule) {
  struct Case {
    const char* text;
    const char* normal;  // null: refused
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"}, {"http://127.9.9.9", "http://127.9.9.9/"},
      {"http://[::1]:9", "http://[::1]:9/"},               {"https://a.example/", "https://a.example/"},
      {"https://A.example:443", "https://a.example/"},     {"http://localhost", nullptr},
      {"http://128.0.0.1", nullptr},                       {"ftp://a.example", nullptr},
      {"https://a.example/x", nullptr},                    {"https://:pw@a.example", nullptr},
  };
  for (const auto& c : cases) {
    auto r = ms::validate_authority(c.text);
    if (c.normal) {
      ASSERT_TRUE(r) << c.text << ": " << message(r.error());
      // Ports other than the default are kept, so 8080 and 9 survive where 443 does not.
      EXPECT_EQ(r->text(), c.normal);
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
}

}  // namespace
