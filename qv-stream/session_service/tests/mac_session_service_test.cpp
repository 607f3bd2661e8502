/*
 * Exercises the checks made before a session service is believed: the text of its origin and
 * configuration, the process id its manager reports, the ownership and type of its files, and the
 * identity of the process behind a socket. The origin, decoding and pid tests need no root; the
 * others share a fixture that builds a relocated service root and skips where that cannot be done.
 * Most failures are compared by their exact text, so a reworded message in the library breaks
 * these tests. Tests that change the tree repeatedly either rebuild it or rely on the order of
 * their steps.
 */
#include "qv_stream/mac_session_service.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "qv_platform/system_layout.hpp"
#include "qv_platform/system_layout_test_helper.hpp"
#include "qv_stream/mac_session_service_origin.hpp"
#include "testsupport/session_service.hpp"
#include "testsupport/temp_dir.hpp"

namespace fs = std::filesystem;
namespace mss = qv_stream::mac_session_service;
using qv::json::OrderedJson;
using testsupport::text_of;

namespace {

// The single message decode_config gives when the fields have the right types but a value breaks a
// rule. The table below uses it to tell such refusals from those of the JSON reader, so it must
// match the library's text exactly.
constexpr std::string_view kInvalid = "invalid session service configuration";

// The check answers yes or no and rewrites nothing, so another spelling of an acceptable origin is
// refused rather than normalised. Port 8443 passes, while 443 is refused because a URL serialiser
// leaves the https default out.
TEST(CanonicalOrigin, OnlyTheSerialisersOwnText) {
  struct Case {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"https://company.quorvel.example/", true},
      {"https://company.quorvel.example:8443/", true},
      {"https://a_b-c.example/", true},
      {"https://localhost/", true},
      {"https://192.0.2.1/", true},
      {"https://[::1]/", true},
      {"https://[2001:db8::1:0:0:1]:444/", true},
      {"https://company.quorvel.example", false},        // no trailing "/"
      {"https://Company.quorvel.example/", false},       // upper case
      {"https://company.quorvel.example:443/", false},   // default port written out
      {"https://company.quorvel.example:/", false},      // empty port
      {"https://company.quorvel.example:08443/", false}, // leading zero
      {"https://company.quorvel.example:65536/", false},
      {"http://company.quorvel.example/", false},
      {"HTTPS://company.quorvel.example/", false},
      {"https://user@company.quorvel.example/", false},
      {"https://user:pw@company.quorvel.example/", false},
      {"https://@company.quorvel.example/", false},
      {"https://company.quorvel.example/x/", false},
      {"https://company.quorvel.example//", false},
      {"https://company.quorvel.example/?", false},
      {"https://company.quorvel.example/#f", false},
      {"https://company.quorvel.example/?q=1", false},
      {"https:///", false},
      {" https://company.quorvel.example/", false},
      {"https://company.quorvel.example/\n", false},
      {"https://compa%6Ey.example/", false},
      {"https://xn--bcher-kva.example/", false},  // IDNA: not provable here, refused
      {"https://192.0.2.01/", false},             // octal to the URL parser
      {"https://192.0.2/", false},
      {"https://192.0.2.1./", false},
      {"https://example.0x1/", false},            // ends in a number that is no IPv4
      {"https://[::0:1]/", false},
      {"https://[0:0:0:0:0:0:0:1]/", false},
      {"https://[::FFFF:1]/", false},
      {"https://[::ffff:192.0.2.1]/", false},
      {"https://[2001:db8:0:0:1:0:0:1]/", false},  // the first longest run is compressed
      {"https://[fe80::1%25eth0]/", false},
  };
  // The text is printed on failure because all cases share this one line, and without it a failing
  // case could not be told from its neighbours.
  for (const auto& c : cases) EXPECT_EQ(mss::canonical_https_origin(c.text), c.ok) << c.text;
}

// Returns a fresh document each time, so a case may edit its copy freely. It includes the optional
// audio_enabled and file_root so that cases can remove them, and file_root lies strictly below
// home, as the rules require.
OrderedJson valid_config() {
  OrderedJson c;
  c["schema_version"] = 1;
  c["enabled"] = true;
  c["audio_enabled"] = true;
  c["uid"] = 501;
  c["username"] = "alice";
  c["home"] = "/Users/alice";
  c["authority"] = "https://company.quorvel.example/";
  c["workspace_id"] = "ws";
  c["host_id"] = "host";
  c["fingerprint"] = std::string(64, 'b');
  c["port"] = 7443;
  c["file_root"] = "/Users/alice/Shared";
  return c;
}

// Each case makes one change to a valid document, so its result can be put down to that change
// alone. Range limits show where the two kinds of refusal part: uid 4294967296 is one more than 32
// bits hold and fails in the reader, while uid 0 fits the type and fails the value rule.
TEST(DecodeConfig, TypesAndValueRules) {
  // "json" stands for the JSON reader's own refusal.
  struct Case {
    const char* what;
    std::function<void(OrderedJson&)> change;
    // Either "ok", the marker "json", or the exact error text.
    std::string_view expected;
  } cases[] = {
      {"valid", [](OrderedJson&) {}, "ok"},
      {"upper-case fingerprint", [](OrderedJson& c) { c["fingerprint"] = std::string(64, 'F'); }, "ok"},
      {"no audio_enabled", [](OrderedJson& c) { c.erase("audio_enabled"); }, "ok"},
      {"no file_root", [](OrderedJson& c) { c.erase("file_root"); }, "ok"},
      {"null file_root", [](OrderedJson& c) { c["file_root"] = nullptr; }, "ok"},
      {"non-default port in authority", [](OrderedJson& c) { c["authority"] = "https://h.example:9443/"; }, "ok"},
      {"unknown key", [](OrderedJson& c) { c["extra"] = 1; }, "json"},
      {"missing port", [](OrderedJson& c) { c.erase("port"); }, "json"},
      {"uid beyond 32 bits", [](OrderedJson& c) { c["uid"] = 4294967296ull; }, "json"},
      {"port beyond 16 bits", [](OrderedJson& c) { c["port"] = 65536; }, "json"},
      {"uid as text", [](OrderedJson& c) { c["uid"] = "501"; }, "json"},
      {"null audio_enabled", [](OrderedJson& c) { c["audio_enabled"] = nullptr; }, "json"},
      {"schema 2", [](OrderedJson& c) { c["schema_version"] = 2; }, kInvalid},
      {"disabled", [](OrderedJson& c) { c["enabled"] = false; }, kInvalid},
      {"uid 0", [](OrderedJson& c) { c["uid"] = 0; }, kInvalid},
      {"port 0", [](OrderedJson& c) { c["port"] = 0; }, kInvalid},
      {"relative home", [](OrderedJson& c) { c["home"] = "Users/alice"; }, kInvalid},
      {"empty username", [](OrderedJson& c) { c["username"] = ""; }, kInvalid},
      {"empty workspace", [](OrderedJson& c) { c["workspace_id"] = ""; }, kInvalid},
      {"empty host", [](OrderedJson& c) { c["host_id"] = ""; }, kInvalid},
      {"63 hex", [](OrderedJson& c) { c["fingerprint"] = std::string(63, 'a'); }, kInvalid},
      {"65 hex", [](OrderedJson& c) { c["fingerprint"] = std::string(65, 'a'); }, kInvalid},
      {"a g", [](OrderedJson& c) { c["fingerprint"] = std::string(63, 'a') + "g"; }, kInvalid},
      {"authority without /", [](OrderedJson& c) { c["authority"] = "https://h.example"; }, kInvalid},
      {"authority with path", [](OrderedJson& c) { c["authority"] = "https://h.example/v2/"; }, kInvalid},
      {"file_root is home", [](OrderedJson& c) { c["file_root"] = "/Users/alice"; }, kInvalid},
      {"file_root outside", [](OrderedJson& c) { c["file_root"] = "/Users/bob/Shared"; }, kInvalid},
      {"file_root ends in /", [](OrderedJson& c) { c["file_root"] = "/Users/alice/Shared/"; }, kInvalid},
  };
  for (const auto& c : cases) {
    OrderedJson j = valid_config();
    c.change(j);
    const auto r = mss::decode_config(j.dump());
    const std::string got = text_of(r);
    // The reader's wording is left open here. The case only demands a failure whose text differs
    // from kInvalid, so a type error that slipped through to the value rules would be noticed.
    if (c.expected == "json") EXPECT_TRUE(!r && got != kInvalid) << c.what << ": " << got;
    else EXPECT_EQ(got, c.expected) << c.what;
  }
  // The table sees only success or failure, so the decoded fields are looked at separately from
  // here on.
  auto r = mss::decode_config(valid_config().dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->file_root, "/Users/alice/Shared");
  OrderedJson bare = valid_config();
  // A missing audio_enabled decodes as false although an explicit null is refused above. For
  // file_root, missing and null are both accepted, and null gives an empty optional.
  bare.erase("audio_enabled");
  bare["file_root"] = nullptr;
  auto defaults = mss::decode_config(bare.dump());
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->audio_enabled);
  EXPECT_FALSE(defaults->file_root);
  EXPECT_FALSE(mss::decode_config(R"({"uid":1,"uid":1})")) << "a repeated key";
}

// ---- the service manager's answer (no root needed) ----

struct RelocatedCommand {
  // Must stay declared before layout, which is built from its path. Members are destroyed in
  // reverse order, so the directory also outlives the layout that names paths in it.
  testsupport::TempDir t;
  qv_platform::SystemLayout layout = qv_platform::SystemLayout::under(t.path());
  // service_pid() takes no arguments, so the relocated layout can reach it only through this
  // override. The destructor takes the override back, or later tests would look for launchctl in a
  // directory that is gone.
  RelocatedCommand() { qv_platform::testing::set_system_layout(layout); }
  ~RelocatedCommand() { qv_platform::testing::reset_system_layout(); }
  // Writes the body as a shell script at the place where launchctl is looked up. Mode 0755 matters
  // because the file is run, not read, and a second call replaces the first script.
  void script(std::string_view body) const {
    testsupport::write_file(layout.launchctl, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
  }
};

// Covers the parsing and the running of the command. Spaces, tabs, a carriage return and a plus
// sign around the number are tolerated, but pids 0 and 1 and a second pid line are refused as
// ambiguous. A failing exit status outweighs a well-formed pid line, and the last case shows that
// stderr is kept out of the answer and that the command runs with no HOME and a fixed PATH.
TEST(ServicePid, ReadsExactlyOnePidLine) {
  RelocatedCommand cmd;
  struct Case {
    const char* body;
    std::string_view expected;  // "pid N" or the failure text
  } cases[] = {
      {R"(printf 'job = {\n\tstate = running\n\tpid = 4242\n}\n')", "pid 4242"},
      {R"(printf '  pid = 77  \r\n')", "pid 77"},
      {R"(printf 'pid = +9\n')", "pid 9"},
      {R"(printf 'state = waiting\n')", "session service is not running"},
      {R"(printf 'pid = 0\n')", "ambiguous service process"},
      {R"(printf 'pid = 1\n')", "ambiguous service process"},
      {R"(printf 'pid = 5\npid = 6\n')", "ambiguous service process"},
      {R"(printf 'pid = 12x\n')", "invalid digit found in string"},
      {R"(printf 'pid = 99999999999\n')", "number too large to fit in target type"},
      {R"(printf 'pid = 4242\n'; exit 3)", "session service is not registered"},
      {R"(printf '\377\n')", "invalid utf-8 sequence"},
      {R"(head -c 70000 /dev/zero | tr '\0' x)", "session service lookup output too large"},
      {R"(echo noise >&2; [ -z "$HOME" ] && [ "$PATH" = /usr/bin:/bin ] && echo 'pid = 3')", "pid 3"},
  };
  for (const auto& c : cases) {
    cmd.script(c.body);
    auto pid = mss::service_pid();
    EXPECT_EQ(pid ? "pid " + std::to_string(*pid) : pid.error().to_string(), c.expected) << c.body;
  }
  // The script outlasts the lookup's own time limit, so that limit has to stay below five seconds
  // for this to pass.
  cmd.script("sleep 5");
  EXPECT_EQ(text_of(mss::service_pid()), "session service lookup timed out");
  fs::remove(cmd.layout.launchctl);
  // A launchctl that does not exist is reported by error kind, which keeps it apart from one that
  // ran and said the service is not registered.
  EXPECT_EQ(mss::service_pid().error().kind(), qv::IoKind::NotFound);
}

// ---- the relocated service root ----

class ServiceRootTest : public ::testing::Test {
 protected:
  // The skip check comes first, so no tree is built where the service root cannot be used.
  void SetUp() override {
    QV_SKIP_WITHOUT_SERVICE_ROOT();
    root.emplace();
  }
  // Optional because it is filled only after the skip check, and because a test may drop it to
  // build trees of its own.
  std::optional<testsupport::ServiceRoot> root;
};

TEST_F(ServiceRootTest, LoadsTheConfigurationUpToItsSizeBound) {
  auto loaded = mss::load_config();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  // Decoding the same text directly gives the expected value, so this compares what was read from
  // disk field by field without listing the fields again.
  EXPECT_EQ(*loaded, *mss::decode_config(root->config().dump()));
  EXPECT_EQ(loaded->uid, testsupport::kEnrolledUid);

  std::string text = root->config().dump();
  // Trailing spaces leave the JSON valid, so the file grows to exactly kMaxConfigBytes without
  // changing its meaning. That size loads, and the single extra space added below is refused,
  // which makes the bound inclusive.
  text.resize(mss::kMaxConfigBytes, ' ');
  root->write_config_text(text);
  EXPECT_EQ(text_of(mss::load_config()), "ok");
  root->write_config_text(text + " ");
  EXPECT_EQ(text_of(mss::load_config()), "session config too large");
}

// load_config also judges the host executable and the directories above both files, so a fault
// there stops the configuration from loading. An ACL is refused here even when its entry only
// denies, which is stricter than the rule for the user's state directory further down.
TEST_F(ServiceRootTest, EveryElementOfTheProtectedPathsIsProved) {
  root.reset();  // each case builds its own tree
  struct Case {
    const char* what;
    std::function<bool(const testsupport::ServiceRoot&)> spoil;  // false: cannot here
    std::string_view expected;
  } cases[] = {
      {"service directory writable by group",
       [](auto& r) { return ::chmod(r.service_dir().c_str(), 0775) == 0; }, "untrusted session service path"},
      {"configuration owned by the user",
       [](auto& r) { return ::chown(r.config_path().c_str(), testsupport::kEnrolledUid, 0) == 0; },
       "untrusted session service path"},
      {"a link above the service directory",
       [](auto& r) {
         // The directory is renamed and a link put under its old name, so the files stay reachable
         // with the same owners and contents. Only the link itself can cause the refusal.
         const auto lib = r.root() / "Library";
         return ::rename(lib.c_str(), (r.root() / "Lib").c_str()) == 0 && ::symlink("Lib", lib.c_str()) == 0;
       },
       "untrusted session service path"},
      {"configuration is a directory",
       [](auto& r) { return fs::remove(r.config_path()) && ::mkdir(r.config_path().c_str(), 0755) == 0; },
       "invalid session service path type"},
      {"deny-only ACL on an ancestor",
       [](auto& r) { return testsupport::add_acl(r.service_dir().parent_path(), "u:47012:---"); },
       "session service path has an extended ACL"},
      {"ACL on the configuration",
       [](auto& r) { return testsupport::add_acl(r.config_path(), "g:47012:r--"); },
       "session service path has an extended ACL"},
      {"ACL on the host executable's directory",
       [](auto& r) { return testsupport::add_acl(r.host_executable().parent_path(), "u:47012:r-x"); },
       "session service path has an extended ACL"},
      {"host not executable", [](auto& r) { return ::chmod(r.host_executable().c_str(), 0644) == 0; },
       "session host is not executable"},
      {"host writable by others", [](auto& r) { return ::chmod(r.host_executable().c_str(), 0757) == 0; },
       "untrusted session service path"},
  };
  for (const auto& c : cases) {
    // A new tree for each case keeps one case's damage from deciding the next one's result.
    testsupport::ServiceRoot r;
    // A change that could not be made counts as a failure, since comparing an unspoilt tree would
    // say nothing about the check.
    if (!c.spoil(r)) {
      ADD_FAILURE() << c.what << ": could not set up";
      continue;
    }
    EXPECT_EQ(text_of(mss::load_config()), c.expected) << c.what;
  }
  testsupport::ServiceRoot r;
  fs::remove(r.config_path());
  // With no configuration file the result is NotFound rather than a trust failure, so an absent
  // service can be told from a tampered one.
  EXPECT_EQ(mss::load_config().error().kind(), qv::IoKind::NotFound) << "no service installed";
}

TEST_F(ServiceRootTest, WalksToTheEnrolledStateDirectory) {
  const std::uint32_t uid = testsupport::kEnrolledUid;
  // The inode of the real state directory. Comparing it with that of the returned descriptor shows
  // that each spelling leads to this directory, not merely that the open succeeded.
  struct stat want{};
  ASSERT_EQ(::stat(root->state_dir().c_str(), &want), 0);
  const std::string home = root->home().string();
  // Repeated slashes, a trailing slash and a "." element are accepted.
  for (const std::string& form : {home, home + "/", "/" + home + "//", root->root().string() + "/./Users//alice"}) {
    auto fd = mss::open_user_state_directory(form, uid);
    ASSERT_TRUE(fd) << form << ": " << fd.error().to_string();
    struct stat got{};
    ::fstat(fd->get(), &got);
    EXPECT_EQ(got.st_ino, want.st_ino) << form;
  }
  // The path resolves to the same home, but a ".." element is refused as such. The next line
  // refuses a path with no leading slash, and the one after asks for a uid that does not own the
  // directory.
  EXPECT_EQ(text_of(mss::open_user_state_directory(home + "/../alice", uid)), "noncanonical enrolled home");
  EXPECT_EQ(text_of(mss::open_user_state_directory("Users/alice", uid)), "enrolled home must be absolute");
  EXPECT_EQ(text_of(mss::open_user_state_directory(home, testsupport::kOtherUid)), "untrusted sharing pause directory");
  // The link target is relative to Users, so it leads to the real home and only the use of a link
  // is wrong. The comparison looks for a part of the message because what follows it is the
  // system's own text.
  ASSERT_EQ(::symlink("alice", (root->root() / "Users/link").c_str()), 0);
  EXPECT_NE(text_of(mss::open_user_state_directory((root->root() / "Users/link").string(), uid)).find("open link: "),
            std::string::npos)
      << "a link in the home: the platform's refusal";

  // The steps from here build on one another on the same directory: a denying entry passes, then a
  // granting one is refused. Where ACLs are not supported the test stops, with the path checks
  // above already done.
  if (!testsupport::add_acl(root->state_dir(), "u:47012:---")) GTEST_SKIP() << "no POSIX ACLs here";
  EXPECT_EQ(text_of(mss::open_user_state_directory(home, uid)), "ok") << "a deny entry grants nothing";
  ASSERT_TRUE(testsupport::add_acl(root->state_dir(), "u:47012:r-x"));
  EXPECT_EQ(text_of(mss::open_user_state_directory(home, uid)), "sharing pause directory ACL grants access");
  // The granting entry is still present, yet the message now concerns ownership, so the owner is
  // judged before the ACL.
  ASSERT_EQ(::chown(root->state_dir().c_str(), 0, 0), 0);
  EXPECT_EQ(text_of(mss::open_user_state_directory(home, uid)), "untrusted sharing pause directory");
}

// The caller owns the returned descriptor. Where the call is written inside a larger expression,
// the temporary lives until that expression ends, so the socket is still open while peer() looks
// at it.
qv::Fd connect_to(const fs::path& path) {
  qv::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure is zeroed and at most its size less one is copied, so the path stays terminated.
  // A longer path would be cut short and the connection would then fail.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns one. After a failure the caller still gets the unconnected socket.
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  return fd;
}

TEST_F(ServiceRootTest, PeerIsTheProtectedSignedServiceProcess) {
  const qv::json::Json quiet = {{"no_reply", true}};
  const qv::json::Json idle = {{"control", {quiet, quiet, quiet}}};
  const fs::path socket = root->control_dir() / "service.sock";
  {
    // The block limits the life of this fake, so the next one starts on the same root and socket
    // path only after this one is destroyed.
    testsupport::FakeSessionService fake(*root, idle);
    auto ids = mss::peer(connect_to(socket).get());
    ASSERT_TRUE(ids) << ids.error().to_string();
    EXPECT_EQ(*ids, (mss::PeerIds{testsupport::kEnrolledUid, fake.pid()}));
    // The manager's pid and the path of the running process are checked on their own as well, so a
    // failure of peer() can be traced to one of them.
    EXPECT_EQ(*mss::service_pid(), fake.pid());
    EXPECT_EQ(*mss::process_path(fake.pid()), root->host_executable().string());

    // The process accepted a moment ago is refused once the setting reads 1, with nothing else
    // changed. Setting it back to 2 matters because the traced case below expects the same message
    // and would otherwise pass for this reason.
    root->set_ptrace_scope("1\n");
    EXPECT_EQ(text_of(mss::peer(connect_to(socket).get())), "untrusted session service process") << "debuggable";
    root->set_ptrace_scope("2\n");
  }
  {
    qv::json::Json traced = idle;
    traced["traced"] = true;
    testsupport::FakeSessionService fake(*root, traced);
    EXPECT_EQ(text_of(mss::peer(connect_to(socket).get())), "untrusted session service process") << "being traced";
  }
  {
    // The copy has the same bytes as the host but lies elsewhere, so the refusal rests on where
    // the program is and not on its contents.
    const fs::path copy = root->root() / "QuorvelHost";
    fs::copy_file(root->host_executable(), copy);
    testsupport::FakeSessionService fake(*root, idle, {.program = copy});
    EXPECT_EQ(text_of(mss::peer(connect_to(socket).get())), "peer is not the protected host executable");
  }
  {
    qv::json::Json sealed = idle;
    sealed["dumpable"] = false;
    testsupport::FakeSessionService fake(*root, sealed);
    // The check runs as the enrolled user because root could inspect the process regardless of its
    // dumpable flag.
    EXPECT_EQ(testsupport::run_as_enrolled([&] { return text_of(mss::peer(connect_to(socket).get())); }),
              "peer process unavailable")
        << "a process the user may not inspect is not proved";
  }
}

}  // namespace
