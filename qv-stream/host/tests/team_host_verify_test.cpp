/*
 * Checks how the launcher finds its host program and decides whether to run it. The path is
 * derived from the launcher's own path, then the file must carry the marker strings, give the
 * exact capability answer and, when packaged, be signed by the expected signer. An identity taken
 * around these steps catches a file that changes meanwhile. The tests build fake hosts and a fake
 * codesign in temporary directories and mostly compare error texts, where error_of gives "(ok)"
 * for success. The bounded file reader and its ownership rules come last.
 */
#include "qv_stream/team_host_verify.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "qv_platform/system_layout_test_helper.hpp"
#include "qv_stream/team_host_verify_test_helper.hpp"
#include "testsupport/error_text.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/temp_dir.hpp"

namespace th = qv_stream::team_host;
namespace fs = std::filesystem;
using testsupport::FakeHostScript;
using testsupport::TempDir;
using testsupport::error_of;

namespace {

const std::vector<std::string_view> kVerifyMarkers{th::BINARY_GATE, th::ATTENDED_CONTROL_GATE, th::MAC_LIFETIME_GATE};

// The script that passes. Cases start from it and spoil one thing, so a refusal can be traced to
// that one change.
FakeHostScript good() { return FakeHostScript{.capability_answer = std::string(th::kCapabilityAnswer)}; }

// A sanitized stand-in host on a loaded machine can answer later than the product's
// limit; the cases that check what it answers wait for the answer, and the limit has
// its own case.
using AnswerLimit = th::testing::VerifyChildLimit;

// Pure path work: none of these files exist. The bundled location is chosen only if the launcher
// is called Quorvel and sits in Contents/MacOS of the .app. The second case breaks the directory
// and the third the name, and both fall back to qv-host beside the launcher.
TEST(HostLocation, ResolvesBesideTheLauncherOrInsideTheBundle) {
  struct Case {
    const char* launcher;
    const char* host;
    bool packaged;
  } cases[] = {
      {"/Apps/X.app/Contents/MacOS/Quorvel",
       "/Apps/X.app/Contents/Library/LoginItems/QuorvelHost.app/Contents/MacOS/QuorvelHost", true},
      {"/Apps/X.app/Other/MacOS/Quorvel", "/Apps/X.app/Other/MacOS/qv-host", false},
      {"/Apps/X.app/Contents/MacOS/qv-launcher", "/Apps/X.app/Contents/MacOS/qv-host", false},
      {"/opt/quorvel/qv-launcher", "/opt/quorvel/qv-host", false},
  };
  for (const auto& c : cases) {
    auto r = th::resolve_host(c.launcher);
    ASSERT_TRUE(r) << c.launcher;
    EXPECT_EQ(r->path, c.host);
    EXPECT_EQ(r->packaged, c.packaged) << c.launcher;
  }
  // A bare file name has an empty parent path, so there is no directory to look in.
  EXPECT_EQ(th::resolve_host("qv-launcher").error().to_string(), "the running launcher has no parent directory");
}

TEST(HostIdentity, OnlyBoundedExecutableRegularFiles) {
  TempDir t;
  testsupport::write_file(t / "host", "#!/bin/sh\n", 0755);
  testsupport::write_file(t / "plain", "#!/bin/sh\n", 0644);
  testsupport::write_file(t / "empty", "", 0755);
  ASSERT_EQ(::symlink((t / "host").c_str(), (t / "link").c_str()), 0);
  testsupport::write_file(t / "max", "", 0755);
  // Extends the file to exactly the limit without writing the bytes. This size is still accepted
  // and one byte more, in "over", is refused, so the limit is inclusive.
  ASSERT_EQ(::truncate((t / "max").c_str(), static_cast<off_t>(th::kMaxHostBytes)), 0);  // sparse
  testsupport::write_file(t / "over", "", 0755);
  ASSERT_EQ(::truncate((t / "over").c_str(), static_cast<off_t>(th::kMaxHostBytes + 1)), 0);

  const auto a = th::executable_identity(t / "host");
  ASSERT_TRUE(a);
  // "#!/bin/sh\n" is ten bytes long.
  EXPECT_EQ(a->size, 10u);
  EXPECT_TRUE(a->modified);
  EXPECT_EQ(*th::executable_identity(t / "host"), *a);
  EXPECT_TRUE(th::executable_identity(t / "max"));
  // "link" points to the valid host and is still refused, so the path itself is examined and not
  // its target.
  for (const char* name : {"empty", "link", "over"})
    EXPECT_EQ(th::executable_identity(t / name).error().to_string(), "managed host executable must be a bounded regular file")
        << name;
  EXPECT_EQ(th::executable_identity(t / "plain").error().to_string(), "managed host executable is not executable");
  auto missing = th::executable_identity(t / "absent");
  ASSERT_FALSE(missing);
  // The front of the chain is the outermost context, here the step that failed and its path. The
  // system's own reason comes after it.
  EXPECT_EQ(missing.error().chain().front(), "inspect managed host executable " + (t / "absent").string());

  // Rewritten in place with the same size: the modification time tells.
  struct timespec old_times[2] = {{0, UTIME_OMIT}, {1000, 0}};
  // UTIME_OMIT leaves the access time alone and the modification time becomes 1000 seconds after
  // the epoch. The size is still 10, so the time must be part of the comparison.
  ASSERT_EQ(::utimensat(AT_FDCWD, (t / "host").c_str(), old_times, 0), 0);
  EXPECT_NE(*th::executable_identity(t / "host"), *a);
}

TEST(HostVerify, MarkersAndCapabilityAnswer) {
  const AnswerLimit limit{testsupport::kEventualLimit};
  TempDir t;
  // Replaces both the text and the exit code, since the right text with exit code 1 has to be
  // refused as well.
  auto answer = [](std::string text, int exit = 0) {
    FakeHostScript s = good();
    s.capability_answer = std::move(text);
    s.capability_exit = exit;
    return s;
  };
  FakeHostScript flood = good();
  flood.capability_flood = 257 - static_cast<int>(th::kCapabilityAnswer.size()) + 1;
  struct Case {
    const char* what;
    FakeHostScript script;
    std::vector<std::string_view> markers;
    const char* error;  // null: verified
  } cases[] = {
      {"compatible", good(), kVerifyMarkers, nullptr},
      {"no startup gate", good(), {th::ATTENDED_CONTROL_GATE, th::MAC_LIFETIME_GATE},
       "the bundled host does not support fail-closed managed startup; update Quorvel"},
      {"no attended gate", good(), {th::BINARY_GATE, th::MAC_LIFETIME_GATE},
       "the bundled host does not support attended control; update Quorvel"},
      {"no lifetime gate", good(), {th::BINARY_GATE, th::ATTENDED_CONTROL_GATE},
       "the bundled host does not support launcher lifetime shutdown; update Quorvel"},
      {"answer without line feed", answer("QUORVEL-MANAGED-HOST-CAPABILITIES/V1"), kVerifyMarkers,
       "the bundled host returned an invalid managed capability response"},
      {"answer with CR LF", answer("QUORVEL-MANAGED-HOST-CAPABILITIES/V1\r\n"), kVerifyMarkers,
       "the bundled host returned an invalid managed capability response"},
      {"right answer, exit 1", answer(std::string(th::kCapabilityAnswer), 1), kVerifyMarkers,
       "the bundled host returned an invalid managed capability response"},
      {"257 bytes", flood, kVerifyMarkers, "managed host capability response was too large"},
  };
  // Each case installs its host in a directory named after it, so no case runs a file left by
  // another. Passing false means not packaged, which keeps the signature check out of these
  // results.
  for (const auto& c : cases) {
    const fs::path host = testsupport::install_fake_host(t / c.what / "qv-host", c.script, c.markers);
    const auto st = th::verify_host_compatibility(host, false);
    EXPECT_EQ(error_of(st), c.error ? c.error : "(ok)") << c.what;
  }
}

// A marker counts only together with the zero byte after it, wherever in the file it lies. With no
// marker present at all the error is the one about the startup gate, so that gate is reported
// first.
TEST(HostVerify, MarkersNeedTheirZeroByteAndAreFoundAcrossChunks) {
  const AnswerLimit limit{testsupport::kEventualLimit};
  TempDir t;
  // The startup gate without its zero byte does not count.
  const fs::path bare = testsupport::install_fake_host(t / "bare" / "qv-host", good(), {});
  // The text is complete, but an "x" stands where the zero byte should be. The unnamed stream
  // closes at the end of the statement, before the host is checked.
  std::ofstream(bare, std::ios::binary | std::ios::app) << th::BINARY_GATE << "x";
  EXPECT_EQ(error_of(th::verify_host_compatibility(bare, false)),
            "the bundled host does not support fail-closed managed startup; update Quorvel");

  testsupport::write_file(t / "short", "#!/bin/sh\n", 0755);
  EXPECT_EQ(error_of(th::verify_host_compatibility(t / "short", false)),
            "the bundled host does not support fail-closed managed startup; update Quorvel");

  // Markers straddling the 1 MiB read boundary.
  const fs::path split = testsupport::install_fake_host(t / "split" / "qv-host", good(), {});
  constexpr std::uintmax_t kMiB = 1u << 20;
  const std::uintmax_t size = fs::file_size(split);
  // Makes the file end 30 bytes before a multiple of 1 MiB. A program of 2,500,000 bytes gives
  // 2500000 / 1048576 = 2, so the new size is 3 * 1048576 - 30 = 3145698, and the markers appended
  // next run across the boundary at 3145728.
  fs::resize_file(split, (size / kMiB + 1) * kMiB - 30);  // zeros after the program do no harm
  {
    // The block closes the stream before verification. Until then bytes could still sit in its
    // buffer, and Linux refuses to execute a file that is open for writing.
    std::ofstream f(split, std::ios::binary | std::ios::app);
    for (auto m : kVerifyMarkers) f << m << '\0';
  }
  EXPECT_EQ(error_of(th::verify_host_compatibility(split, false)), "(ok)");
}

// The one capability test here without an AnswerLimit, so the real limit applies. The lower bound
// shows that the host gets its full two seconds, and the upper bound that the query is cut off and
// not waited for.
TEST(HostVerify, CapabilityQueryThatNeverEndsIsKilledAfterTwoSeconds) {
  TempDir t;
  FakeHostScript hang = good();
  hang.capability_hang = true;
  const fs::path host = testsupport::install_fake_host(t / "qv-host", hang, kVerifyMarkers);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(th::verify_host_compatibility(host, false)), "managed host capability query timed out");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(4));
}

// Builds the bundle layout, so resolve_host picks the path inside the .app, and points the system
// layout at a fake codesign. The fixture only sets that path; the tool itself is written by
// verify(), anew for each call. The layout is shared by the whole process, so TearDown has to
// reset it or later tests would look for a tool in a deleted directory.
class PackagedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher_ = t_ / "X.app" / "Contents" / "MacOS" / "Quorvel";
    testsupport::write_file(launcher_, "", 0755);
    host_ = th::resolve_host(launcher_)->path;
    testsupport::install_fake_host(host_, good(), kVerifyMarkers);
    codesign_ = t_ / "bin" / "codesign";
    qv_platform::testing::set_system_layout(qv_platform::SystemLayout{.codesign = codesign_});
  }
  void TearDown() override { qv_platform::testing::reset_system_layout(); }
  std::string verify(const testsupport::FakeCodesign& fake) {
    testsupport::write_fake_codesign(codesign_, fake);
    return error_of(th::verify_host_compatibility(host_, true));
  }

  const AnswerLimit limit_{testsupport::kEventualLimit};
  TempDir t_;
  fs::path launcher_, host_, codesign_;
};

TEST_F(PackagedHost, SignatureAndLeafSigner) {
  const std::string signer = "Authority=" + std::string(th::kSignerName) + "\n";
  // The report lists the leaf certificate first and its issuers after it. Only the first Authority
  // line names the signer.
  const std::string signed_ok = "Executable=" + host_.string() + "\n" + signer + "Authority=Intermediate CA\nAuthority=Root CA\n";
  EXPECT_EQ(verify({.report = signed_ok}), "(ok)");
  // Read after a single verify(), so the log holds one check: first the signature is tested
  // against the requirement, then a second call asks for the report.
  EXPECT_EQ(testsupport::read_file(codesign_.string() + ".log"),
            "--verify|--strict|--test-requirement|" + std::string(th::kCodeRequirement) + "|" + host_.string() + "\n" +
                "-dv|--verbose=2|" + host_.string() + "\n");

  const std::string must = "packaged managed host must be signed by Quorvel Example Ltd";
  // Each step can refuse alone. A failed signature test is not rescued by a good report, nor a
  // good report by itself when the describing call exits with 1. The right name in second place
  // does not count, and the full stop after "Ltd" shows that the name is compared whole, not as a
  // prefix. Bytes that are not UTF-8 get an error of their own.
  EXPECT_EQ(verify({.verify_exit = 1, .report = signed_ok}), "packaged managed host signature or signing certificate is invalid");
  EXPECT_EQ(verify({.report = "Authority=Someone Else\n" + signer}), must);
  EXPECT_EQ(verify({.report = "Identifier=host\n"}), must);
  EXPECT_EQ(verify({.report = signed_ok, .describe_exit = 1}), must);
  EXPECT_EQ(verify({.report = "Authority=Quorvel Example Ltd.\n"}), must);
  EXPECT_EQ(verify({.report = "Authority=\xff\n"}), "invalid signature report: stream did not contain valid UTF-8");
}

TEST_F(PackagedHost, NoSigningToolFailsClosed) {
  qv_platform::testing::set_system_layout(qv_platform::SystemLayout{.codesign = t_ / "missing" / "codesign"});
  // Compares only against success, because the text depends on how starting the missing tool
  // fails.
  EXPECT_NE(error_of(th::verify_host_compatibility(host_, true)), "(ok)");
  // Not packaged: the tool is never asked.
  EXPECT_EQ(error_of(th::verify_host_compatibility(host_, false)), "(ok)");
}

// The host passes all of its checks in both halves. In the second it replaces itself while
// answering the capability query, and only comparing the file's identity before and after can
// notice that.
TEST(SupportHostExecutable, RefusesAHostReplacedDuringVerification) {
  const AnswerLimit limit{testsupport::kEventualLimit};
  TempDir t;
  const fs::path launcher = t / "qv-launcher";
  testsupport::install_fake_host(t / "qv-host", good(), kVerifyMarkers);
  const auto found = th::support_host_executable(launcher);
  ASSERT_TRUE(found) << error_of(found);
  EXPECT_EQ(*found, t / "qv-host");

  FakeHostScript swaps = good();
  swaps.capability_replace_self = true;
  // Changes only the fake's script. The program installed above keeps its markers, so verification
  // gets as far as the query.
  testsupport::write_fake_host_script(t / "qv-host", swaps);
  auto r = th::support_host_executable(launcher);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Host executable changed during validation");
}

TEST(RegularFiles, BoundedReadsAndPolicies) {
  TempDir t;
  testsupport::write_file(t / "ok", "12345678");
  testsupport::write_file(t / "over", "123456789");
  testsupport::write_file(t / "group", "x", 0640);
  ASSERT_EQ(::symlink((t / "ok").c_str(), (t / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  using P = th::RegularFilePolicy;
  // Eight bytes with a limit of 8 are read in full, and the nine bytes of "over" are refused, not
  // cut short.
  EXPECT_EQ(*th::read_regular_bounded(t / "ok", 8, P::PrivateToUser), "12345678");
  EXPECT_EQ(th::read_regular_bounded(t / "over", 8, P::RegularOnly).error().to_string(), (t / "over").string() + " is too large");
  // 0640 & 0077 leaves 0040, group read, which PrivateToUser forbids. OwnedByUser looks at the
  // owner and reads the same file.
  EXPECT_EQ(th::read_regular_bounded(t / "group", 8, P::PrivateToUser).error().to_string(),
            (t / "group").string() + " must be mode 0600 or stricter");
  EXPECT_EQ(*th::read_regular_bounded(t / "group", 8, P::OwnedByUser), "x");
  EXPECT_FALSE(th::read_regular_bounded(t / "link", 8, P::RegularOnly));
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. The
  // reader has to return an error instead of hanging.
  EXPECT_EQ(th::read_regular_bounded(t / "fifo", 8, P::RegularOnly).error().to_string(),
            (t / "fifo").string() + " must be a regular file");
  // Giving a file to another user needs root, so this part is skipped otherwise. The file that was
  // read under PrivateToUser above now fails on its owner, while RegularOnly still accepts it.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((t / "ok").c_str(), 65534, 65534), 0);
    EXPECT_EQ(th::read_regular_bounded(t / "ok", 8, P::OwnedByUser).error().to_string(),
              (t / "ok").string() + " must be owned by this user");
    EXPECT_TRUE(th::read_regular_bounded(t / "ok", 8, P::RegularOnly));
  }
  // Takes the mode and owner as plain values, so no directory "/d" is needed. RegularOnly is the
  // loosest of the three policies, and it still insists on the file type.
  EXPECT_EQ(th::validate_regular(S_IFDIR | 0700, ::geteuid(), "/d", P::RegularOnly).error().to_string(),
            "/d must be a regular file");
}

}  // namespace
