/*
 * Tests the launch of support children: the config line they are sent, the refusals before a
 * start, the marker search in the executable, and what is reported while a child runs, ends or is
 * dropped. The child tests share one path: the fixture writes a scripted fake client or host
 * beside a launcher path, spawn_from starts it, its events are read from the returned child, and
 * lifecycle records reach a shared Records through the sink. The fakes leave .args, .config and
 * .ended files next to themselves, which the tests read back. Exit records can come from another
 * thread, so the tests poll for them instead of looking once.
 */
#include "qv_stream/support_child.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "qv/json.hpp"
#include "qv_stream/team_host_verify.hpp"
#include "qv_stream/team_host_verify_test_helper.hpp"
#include "testsupport/error_text.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/fake_host.hpp"
#include "testsupport/fake_support_child.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_names.hpp"
#include "testsupport/threads.hpp"

namespace sr = qv_stream::support_runtime;
namespace th = qv_stream::team_host;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FakeSupportScript;
using testsupport::TempDir;
using testsupport::error_of;
using testsupport::eventually;
using End = FakeSupportScript::End;

namespace {

constexpr std::string_view kAuthority = "https://support.quorvel.example";
// A viewer credential is exactly 64 hex characters. The refusal table further down tries 63, 65
// and a letter beyond f.
const std::string kToken(64, 'a');
const std::string kChildEvent(sr::kSupportEventPrefix);

// A complete viewer launch: target ID, password and sign-in are all set, so a test can spoil one
// of them and know which one caused the refusal.
sr::LaunchConfig viewer_config(std::string token = kToken) {
  sr::LaunchConfig c{.authority = std::string(kAuthority), .public_id = "123456789012"};
  c.password.assign("Abc23456xy");
  c.viewer_token.emplace(token);
  return c;
}

// A host launch has no target ID and no viewer credential, since the product refuses a host that
// carries a sign-in.
sr::LaunchConfig child_host_config() {
  sr::LaunchConfig c{.authority = std::string(kAuthority), .require_approval = true};
  c.password.assign("Abc23456xy");
  return c;
}

// Renders the config as the bytes a child should get on its stdin, line feed included, so the
// result can be compared directly with the .config file a fake leaves.
std::string line_of(const sr::LaunchConfig& c) {
  auto line = c.to_line();
  return line ? std::string(line->view()) : "(invalid)";
}

// Lifecycle records as the log would get them. Shared with the sink: a child's reader
// may write its record after the test that started it has ended.
struct Records : std::enable_shared_from_this<Records> {
  std::mutex mu;
  std::vector<sr::LifecycleRecord> all;
  // The returned function holds a shared pointer to this object, so a late record still has
  // somewhere to go. This needs the object to be owned by a shared_ptr already, as records_ is;
  // shared_from_this would throw otherwise.
  sr::LifecycleSink sink() {
    return [self = shared_from_this()](const sr::LifecycleRecord& r) {
      std::lock_guard lock(self->mu);
      self->all.push_back(r);
    };
  }
  std::vector<sr::ViewerExitRecord> exits() {
    std::lock_guard lock(mu);
    std::vector<sr::ViewerExitRecord> out;
    for (const auto& r : all)
      if (const auto* e = std::get_if<sr::ViewerExitRecord>(&r)) out.push_back(*e);
    return out;
  }
  // Picks the startup phases in the order they were recorded and leaves out exit records. The pid
  // check shows that a phase carries the pid of this launching process, not that of the child.
  std::vector<std::pair<std::string, bool>> phases() {
    std::lock_guard lock(mu);
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& r : all)
      if (const auto* p = std::get_if<sr::StartupPhaseRecord>(&r)) {
        EXPECT_EQ(p->pid, static_cast<std::uint32_t>(::getpid()));
        out.emplace_back(p->phase, p->completed);
      }
    return out;
  }
};

// Collects event types until the channel disconnects. An empty receive can mean a timeout or a
// disconnect, so disconnected() is asked again to tell them apart; a timeout replaces whatever was
// collected with one marker entry. The loop relies on disconnected() staying false while events
// are still queued, or the last ones would be lost.
std::vector<std::string> types_of(sr::SupportChild& child) {
  std::vector<std::string> out;
  while (!child.events().disconnected())
    if (auto e = child.events().recv_for(5s)) out.emplace_back(e->type());
    else if (!child.events().disconnected()) return {"(timed out)"};
  return out;
}

class SupportChildren : public ::testing::Test {
 protected:
  // The environment and the host runtime belong to the whole process, so what an earlier test
  // left, such as a trace setting or a capture lock, has to go before the next start. The three
  // programs share one directory because spawn_from is given the launcher's path and starts the
  // client or host next to it.
  void SetUp() override {
    testsupport::host_runtime();
    testsupport::reset_host_runtime();
    fs::create_directories(testsupport::host_runtime().session);
    ::unsetenv("QV_STARTUP_TRACE");
    launcher_ = t_ / "qv-launcher";
    client_ = t_ / "qv-client";
    host_ = t_ / "qv-host";
  }
  // Without the marker the fake is still a program that could run, so a refusal then comes from
  // the executable check alone.
  void install_client(FakeSupportScript script, bool with_marker = true) {
    testsupport::install_fake_client(client_, script, with_marker ? sr::kSupportCapabilityMarker : "");
  }
  // A host has to carry the team host gate strings as well as the support marker and must answer
  // the capability query. The script is written separately, after the program itself.
  void install_host(FakeSupportScript script) {
    testsupport::install_fake_host(host_, {.capability_answer = std::string(th::kCapabilityAnswer)},
                                   {th::BINARY_GATE, th::ATTENDED_CONTROL_GATE, th::MAC_LIFETIME_GATE,
                                    sr::kSupportCapabilityMarker});
    testsupport::write_fake_support_script(host_, script);
  }
  qv::Result<sr::SupportChild> start_viewer(sr::LaunchConfig config = viewer_config()) {
    return sr::spawn_from(launcher_, std::move(config), false, records_->sink());
  }
  qv::Result<sr::SupportChild> start_host(sr::LaunchConfig config = child_host_config()) {
    return sr::spawn_from(launcher_, std::move(config), true, records_->sink());
  }
  // The one viewer_exit record, once the reader and the exit have both been seen.
  sr::ViewerExitRecord only_exit() {
    // Waits for the record first because it may come from a background thread. With no record the
    // expectations fail and an empty record is returned, so the caller goes on without reading
    // past the end of the list.
    EXPECT_TRUE(eventually([&] { return !records_->exits().empty(); }));
    std::this_thread::sleep_for(20ms);  // a second record would come right after the first
    auto exits = records_->exits();
    EXPECT_EQ(exits.size(), 1u);
    return exits.empty() ? sr::ViewerExitRecord{} : exits.front();
  }
  // The fake writes the line it read on stdin to a .config file next to itself, so a missing file
  // is the evidence that the program was not started.
  std::string config_seen(const fs::path& program) {
    const fs::path p = program.string() + ".config";
    return fs::exists(p) ? testsupport::read_file(p) : "(not started)";
  }

  // Starting a host asks the sanitized stand-in for its capabilities, which a loaded
  // machine can answer slower than the product's limit.
  qv_stream::team_host::testing::VerifyChildLimit verify_limit_{testsupport::kEventualLimit};
  TempDir t_;
  fs::path launcher_, client_, host_;
  std::shared_ptr<Records> records_ = std::make_shared<Records>();
};

TEST(LaunchConfigLines, KeysInTheirOrderAndOnlyWhenDue) {
  // An unset public ID is still written as null, while an unset viewer token and a false
  // relay_only leave their keys out altogether.
  EXPECT_EQ(line_of(child_host_config()),
            R"({"authority":"https://support.quorvel.example","public_id":null,"password":"Abc23456xy",)"
            R"("require_approval":true})" "\n");
  auto viewer = viewer_config();
  viewer.relay_only = true;
  EXPECT_EQ(line_of(viewer), R"({"authority":"https://support.quorvel.example","public_id":"123456789012",)"
                             R"("password":"Abc23456xy","viewer_token":")" + kToken +
                                 R"(","require_approval":false,"relay_only":true})" "\n");
  auto odd = child_host_config();
  odd.password.assign("q\"\\\n\x01\xed\x95\x9c");
  EXPECT_EQ(line_of(odd), R"({"authority":"https://support.quorvel.example","public_id":null,)"
                          R"("password":"q\"\\\n\u0001)" "\xed\x95\x9c" R"(","require_approval":true})" "\n");
  // The strict parser has to give back the very bytes that went in, so the escaping loses nothing.
  auto decoded = qv::json::parse_strict(line_of(odd));
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)["password"], "q\"\\\n\x01\xed\x95\x9c");
  // A lone 0xff byte is not valid UTF-8 and has no JSON form, so the conversion reports an error
  // instead of altering the password.
  odd.password.assign("\xff");
  EXPECT_FALSE(odd.to_json());
}

struct RefusalCase {
  // One way to spoil a config that is otherwise good: the change is applied to the viewer or host
  // default, and error is the exact text expected.
  std::string what;
  bool host;
  std::function<void(sr::LaunchConfig&)> change;
  std::string error;
};

class SupportRefusals : public SupportChildren, public testing::WithParamInterface<RefusalCase> {};

TEST_P(SupportRefusals, RefusedBeforeAnythingStarts) {
  const auto& c = GetParam();
  // Both programs are installed in working order, so the changed config is the sole reason for a
  // refusal, and a missing .config file shows that the check came before the spawn.
  install_client({});
  install_host({});
  auto config = c.host ? child_host_config() : viewer_config();
  c.change(config);
  auto child = c.host ? start_host(std::move(config)) : start_viewer(std::move(config));
  EXPECT_EQ(error_of(child), c.error);
  EXPECT_EQ(config_seen(c.host ? host_ : client_), "(not started)");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SupportRefusals,
    testing::Values(
        RefusalCase{"plain http authority", false, [](auto& c) { c.authority = "http://support.quorvel.example"; },
                    "invalid support authority"},
        RefusalCase{"host relay only", true, [](auto& c) { c.relay_only = true; }, "relay-only support is viewer-only"},
        RefusalCase{"host relay only before sign in", true,
                    [](auto& c) {
                      // Two faults at once settle the order of the checks: the relay-only text
                      // must win over the one about the host's sign-in.
                      c.relay_only = true;
                      c.viewer_token.emplace(kToken);
                    },
                    "relay-only support is viewer-only"},
        RefusalCase{"host with sign in", true, [](auto& c) { c.viewer_token.emplace(kToken); },
                    "host cannot carry viewer sign-in"},
        RefusalCase{"viewer without target", false, [](auto& c) { c.public_id.reset(); }, "support target required"},
        RefusalCase{"viewer without sign in", false, [](auto& c) { c.viewer_token.reset(); },
                    "sign in to connect with an ID and password"},
        RefusalCase{"63 hex characters", false, [](auto& c) { c.viewer_token.emplace(std::string(63, 'f')); },
                    "sign in to connect with an ID and password"},
        RefusalCase{"65 hex characters", false, [](auto& c) { c.viewer_token.emplace(std::string(65, 'f')); },
                    "sign in to connect with an ID and password"},
        RefusalCase{"a letter after f", false,
                    [](auto& c) { c.viewer_token.emplace(std::string(63, 'f') + "g"); },
                    "sign in to connect with an ID and password"}),
    testsupport::NameFromWhat{});

// ---- the executable check ----

struct MarkerCase {
  std::string what;
  std::size_t size;                   // bytes of the file
  std::optional<std::size_t> marker;  // where the marker starts
  bool found;
};

class MarkerSearch : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerSearch, FoundAcrossReadsOrRefusedWithTheUpdateText) {
  const auto& c = GetParam();
  std::string bytes(c.size, 'x');
  // The marker overwrites filler bytes in place, so the file keeps the size given in the case as
  // long as the marker fits behind its offset.
  if (c.marker) bytes.replace(*c.marker, sr::kSupportCapabilityMarker.size(), sr::kSupportCapabilityMarker);
  TempDir t;
  testsupport::write_file(t / "exe", bytes, 0755);
  auto checked = sr::check_support_executable(t / "exe");
  // error_of gives "(ok)" for success. The Korean text tells the user to update because the
  // executable does not support one-time access.
  EXPECT_EQ(error_of(checked), c.found ? "(ok)"
                                       : "Quorvel 업데이트가 필요합니다. 일회성 접속을 지원하지 않는 실행 파일입니다.");
}

constexpr std::size_t k64K = 65536;
// The offsets take the marker as 47 bytes and put it around multiples of 65536. Starting at 65536
// - 10 leaves 10 bytes before the boundary and 37 after it; starting at 131072 - 46 leaves a
// single byte after it. In the file of 131077 bytes the marker starts at 131030, so 42 bytes come
// before the last boundary and the final 5 after it. A search that forgets the end of the previous
// block misses these.
INSTANTIATE_TEST_SUITE_P(Table, MarkerSearch,
                         testing::Values(MarkerCase{"at the start", 1000, 0, true},
                                         MarkerCase{"spanning the first read boundary", 3 * k64K, k64K - 10, true},
                                         MarkerCase{"spanning a later boundary", 3 * k64K, 2 * k64K - 46, true},
                                         MarkerCase{"ending at a boundary", 3 * k64K, k64K - 47, true},
                                         MarkerCase{"in the last 47 bytes", 2 * k64K + 5, 2 * k64K + 5 - 47, true},
                                         MarkerCase{"the whole file", 47, 0, true},
                                         MarkerCase{"shorter than the marker", 46, std::nullopt, false},
                                         MarkerCase{"absent", 3 * k64K, std::nullopt, false}),
                         testsupport::NameFromWhat{});

// A sparse file on tmpfs where there is one: its gigabyte of holes reads in a tenth of
// a second there, against seconds on a disk file system.
struct SparseFile {
  SparseFile() {
    // Prefers /dev/shm when that directory exists and falls back to the usual temporary directory.
    std::string name = (fs::is_directory("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) +
                       "/qv-support-exe-XXXXXX";
    // mkstemp creates the file and replaces the six X characters in name itself, so path can be
    // taken from name only after the call. The descriptor is closed at once because the test works
    // with the path.
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::close(fd);
    path = name;
  }
  ~SparseFile() { fs::remove(path); }
  fs::path path;
};

TEST(SupportExecutable, SizeBoundAndMissingFile) {
  TempDir t;
  SparseFile sparse;
  const fs::path& big = sparse.path;
  // Sparse: the bound is checked on the open file's size before any read.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(sr::kMaxSupportExecutableBytes) + 1), 0);
  EXPECT_EQ(error_of(sr::check_support_executable(big)), "support executable too large");

  // Exactly the bound passes the size check, and a marker at its very end is found.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(sr::kMaxSupportExecutableBytes - sr::kSupportCapabilityMarker.size())), 0);
  {
    // Append mode puts the marker right after the holes: the file was cut to the bound less the
    // marker's length, so it ends exactly at the bound. The block closes the stream, which flushes
    // it before the size is read.
    std::ofstream f(big, std::ios::app | std::ios::binary);
    f << sr::kSupportCapabilityMarker;
  }
  ASSERT_EQ(fs::file_size(big), sr::kMaxSupportExecutableBytes);
  EXPECT_EQ(error_of(sr::check_support_executable(big)), "(ok)");

  // A missing file keeps its NotFound kind, so a caller can tell it from an executable that is
  // there but too old.
  auto missing = sr::check_support_executable(t / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), qv::IoKind::NotFound);
}

TEST_F(SupportChildren, AViewerWithoutTheMarkerIsRefusedAndNeverStarted) {
  install_client({}, false);
  EXPECT_EQ(error_of(start_viewer()),
            "Quorvel 업데이트가 필요합니다. 일회성 접속을 지원하지 않는 실행 파일입니다.");
  EXPECT_EQ(config_seen(client_), "(not started)");
  // Tracing is off and no process ever existed, so there is neither a phase nor an exit to record.
  EXPECT_TRUE(records_->all.empty());
}

// ---- children running ----

TEST_F(SupportChildren, ViewerEventsAmongNoiseThenOneExitRecord) {
  // Ten lines yield four events. Dropped are plain text, a prefix that is not quite right, an
  // indented prefix, broken JSON, a repeated key and a line of 40000 characters. The space after
  // the ready event's closing brace is allowed, and the final line counts although nothing ends
  // it.
  install_client({.lines = "starting up\n" +
                           kChildEvent + R"({"type":"identity","public_id":"123456789012"})" "\n"
                           "QUORVEL_SUPPORT_EVENT" R"({"type":"failed"})" "\n"
                           "  " + kChildEvent + R"({"type":"failed"})" "\n" +
                           kChildEvent + "{not json\n" +
                           kChildEvent + R"({"type":"failed","type":"failed"})" "\n" +
                           std::string(40000, 'n') + "\n" +
                           kChildEvent + R"({"type":"ready","public_id":"123456789012","expires_at":5} )" "\n" +
                           kChildEvent + R"({"type":"connected","public_id":"123456789012"})" "\n" +
                           kChildEvent + R"({"type":"stopped"})",  // the last line has no line feed
                  .end = End::Exit,
                  .exit_code = 3});
  auto child = start_viewer();
  ASSERT_TRUE(child) << child.error().to_string();
  EXPECT_EQ(types_of(*child), (std::vector<std::string>{"identity", "ready", "connected", "stopped"}));
  EXPECT_EQ(config_seen(client_), line_of(viewer_config()));
  // The mode flag is the sole argument; password and token go through stdin, so they do not show
  // up in the process list.
  EXPECT_EQ(testsupport::read_file(client_.string() + ".args"), "--support-viewer-stdin\n");

  std::optional<qv::process::ExitStatus> status;
  // try_wait gives a result around an optional status. value_or turns an error into "not ended
  // yet", so the poll simply goes on until a status appears.
  ASSERT_TRUE(eventually([&] { return (status = child->try_wait().value_or(std::nullopt)).has_value(); }));
  EXPECT_EQ(status->code(), 3);
  const auto exit = only_exit();
  EXPECT_EQ(exit.exit_code, 3);
  EXPECT_EQ(exit.signal, std::nullopt);
  EXPECT_FALSE(exit.success);
  EXPECT_FALSE(exit.stop_requested);
  EXPECT_EQ(exit.stop_reason, std::nullopt);
  EXPECT_TRUE(exit.connected_seen);
  // This also confirms that the three dropped failed lines were not counted: a failed event is not
  // replaced by a later stopped one, so the outcome would have been Failed.
  EXPECT_EQ(exit.terminal, sr::ViewerTerminalAudit{sr::ViewerTerminalAudit::Stopped{}});
  // Asking again changes nothing.
  EXPECT_TRUE(child->try_wait());
  // A stop after the exit has been collected neither adds a reason to the record nor writes a
  // second one; only_exit checks the count again.
  child->stop_for(sr::ViewerStopReason::ExplicitSignOut);
  EXPECT_EQ(only_exit().stop_reason, std::nullopt);
}

TEST_F(SupportChildren, BytesThatAreNotUtf8EndTheReading) {
  // The second line is not UTF-8, and unlike broken JSON it ends the reading for good. The stopped
  // event behind it is neither delivered nor used for the outcome, so terminal stays empty
  // although the child exits with 0.
  install_client({.lines = kChildEvent + R"({"type":"identity","public_id":"1"})" "\n"
                           "\xff\xfe\n" +
                           kChildEvent + R"({"type":"stopped"})" "\n",
                  .end = End::Exit});
  auto child = start_viewer();
  ASSERT_TRUE(child);
  EXPECT_EQ(types_of(*child), std::vector<std::string>{"identity"});
  ASSERT_TRUE(eventually([&] { return child->try_wait().value_or(std::nullopt).has_value(); }));
  const auto exit = only_exit();
  EXPECT_TRUE(exit.success);
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_EQ(exit.terminal, std::nullopt);
}

// The events a viewer prints, in order, and the outcome its exit record should hold; nullopt when
// none of them is terminal.
struct TerminalCase {
  std::string what;
  std::vector<std::string> events;
  std::optional<sr::ViewerTerminalAudit> terminal;
};

class TerminalOutcomes : public SupportChildren, public testing::WithParamInterface<TerminalCase> {};

TEST_P(TerminalOutcomes, LaterEventsReplaceOnlyWhatTheyMay) {
  std::string lines;
  for (const auto& e : GetParam().events) lines += kChildEvent + e + "\n";
  install_client({.lines = lines, .end = End::Exit});
  auto child = start_viewer();
  ASSERT_TRUE(child);
  // Comparing the counts makes sure each event was accepted, so an expected outcome cannot come
  // about because a malformed line was dropped.
  EXPECT_EQ(types_of(*child).size(), GetParam().events.size());
  ASSERT_TRUE(eventually([&] { return child->try_wait().value_or(std::nullopt).has_value(); }));
  EXPECT_EQ(only_exit().terminal, GetParam().terminal);
}

using TA = sr::ViewerTerminalAudit;
const std::string kStopped = R"({"type":"stopped"})";
const std::string kFailed = R"({"type":"failed"})";
// A code with a detail is an object keyed by its name, here with the status 503 inside. A code
// without one is a plain string, as in the runtime failure below.
const std::string kStartupFailed = R"({"type":"startup_failed","code":{"directory_denied":{"status":503}}})";
const std::string kRuntimeFailed = R"({"type":"runtime_failed","phase":"mailbox","code":"preparation"})";
// The detailed failures outrank a bare failed, and failed outranks stopped, whichever came first.
// Between the two detailed kinds the later one wins: a startup failure after a runtime failure
// replaces it.
INSTANTIATE_TEST_SUITE_P(
    Table, TerminalOutcomes,
    testing::Values(
        TerminalCase{"none", {R"({"type":"ready","public_id":"1","expires_at":1})"}, std::nullopt},
        TerminalCase{"failed after startup failure", {kStartupFailed, kFailed},
                     TA{TA::StartupFailed{sr::SupportStartupFailure::directory_denied(503)}}},
        TerminalCase{"stopped after failed", {kFailed, kStopped}, TA{TA::Failed{}}},
        TerminalCase{"failed after stopped", {kStopped, kFailed}, TA{TA::Failed{}}},
        TerminalCase{"runtime failure after failed", {kFailed, kRuntimeFailed},
                     TA{TA::RuntimeFailed{sr::SupportFailurePhase::Mailbox, sr::SupportStartupFailure::Code::Preparation}}},
        TerminalCase{"startup failure after runtime failure", {kRuntimeFailed, kStartupFailed},
                     TA{TA::StartupFailed{sr::SupportStartupFailure::directory_denied(503)}}}),
    testsupport::NameFromWhat{});

TEST_F(SupportChildren, StopKillsARunningViewerAndKeepsTheFirstReason) {
  install_client({.lines = kChildEvent + R"({"type":"connected","public_id":"1","host_controls_ready":true})" "\n",
                  .end = End::Hang});
  auto child = start_viewer(viewer_config(std::string(64, 'F')));  // upper-case hex is a credential too
  ASSERT_TRUE(child) << child.error().to_string();
  // The connected event has to be received before the stop. Otherwise the kill could come before
  // the reader saw the line, and connected_seen would depend on timing.
  ASSERT_TRUE(child->events().recv_for(5s));
  child->stop_for(sr::ViewerStopReason::ExplicitSignOut);
  // The second reason must not overwrite the first: the record has to name what actually caused
  // the kill.
  child->stop_for(sr::ViewerStopReason::TeamSignOut);
  const auto exit = only_exit();
  EXPECT_EQ(exit.signal, SIGKILL);
  // A process ended by a signal has no exit code, so the record holds either a code or a signal.
  EXPECT_EQ(exit.exit_code, std::nullopt);
  EXPECT_TRUE(exit.stop_requested);
  EXPECT_EQ(exit.stop_reason, sr::ViewerStopReason::ExplicitSignOut);
  EXPECT_TRUE(exit.connected_seen);
}

TEST_F(SupportChildren, StopAfterTheChildEndedRecordsNoReason) {
  install_client({.end = End::Exit});
  auto child = start_viewer();
  ASSERT_TRUE(child);
  // Waits for the exit without collecting it, so stop_for is the one to find it.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->id()), &info, WEXITED | WNOWAIT), 0);
  // The child is already a zombie here. stop_for has to notice that before it kills, or the record
  // would blame a stop for an exit that happened by itself.
  child->stop_for(sr::ViewerStopReason::TeamSignOut);
  const auto exit = only_exit();
  EXPECT_FALSE(exit.stop_requested);
  EXPECT_EQ(exit.stop_reason, std::nullopt);
  EXPECT_TRUE(exit.success);
}

TEST_F(SupportChildren, DroppingAViewerKillsItAsOwnerDropped) {
  install_client({.end = End::Hang});
  auto child = start_viewer();
  ASSERT_TRUE(child);
  // The pid is copied first because the next line moves the child into a local whose scope ends at
  // once, and that destruction is the drop under test.
  const pid_t pid = child->id();
  { auto dropped = std::move(*child); }
  const auto exit = only_exit();
  EXPECT_EQ(exit.stop_reason, sr::ViewerStopReason::OwnerDropped);
  EXPECT_EQ(exit.signal, SIGKILL);
  // For a child that ended but was not collected, waitpid would return its pid. ECHILD means that
  // the drop had already collected it.
  EXPECT_TRUE(::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD) << "already reaped";
}

TEST_F(SupportChildren, ARetainedViewerIsLeftRunningAndReapedOnceItEnds) {
  install_client({.end = End::AtEof});
  auto child = start_viewer();
  ASSERT_TRUE(child);
  const pid_t pid = child->id();
  // The token is already in the stopped state when it is handed to retain_while, and that is what
  // makes the drop spare the viewer. Without the request the drop would kill it, as in the test
  // before.
  std::stop_source handed_off;
  handed_off.request_stop();
  child->retain_while(handed_off.get_token());
  { auto dropped = std::move(*child); }
  ASSERT_TRUE(eventually([&] { return fs::exists(client_.string() + ".ended"); }));
  // The fake writes this text when its stdin reaches the end. A killed process could not have
  // written it, so the file tells the two endings apart.
  EXPECT_EQ(testsupport::read_file(client_.string() + ".ended"), "eof\n") << "ended by itself, not killed";
  EXPECT_TRUE(eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }));
}

TEST_F(SupportChildren, HostChildrenAreRegisteredNeverKilledAndReaped) {
  // Tracing is switched on for this start to show that it has no effect on hosts: the records must
  // still be empty at the end.
  install_host({.lines = kChildEvent + R"({"type":"ready","public_id":"123456789012","expires_at":9})" "\n"});
  ::setenv("QV_STARTUP_TRACE", "1", 1);
  auto child = start_host();
  ASSERT_TRUE(child) << child.error().to_string();
  auto ready = child->events().recv_for(5s);  // printed once the arguments and the line were recorded
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->get<sr::SupportEvent::Ready>()->expires_at, 9u);
  EXPECT_EQ(testsupport::read_file(host_.string() + ".args"), "--support-host-stdin\n--capture\n--no-clipboard\n");
  EXPECT_EQ(config_seen(host_), line_of(child_host_config()));
  const pid_t pid = child->id();
  // Held weakly on purpose: a strong pointer here would keep the process object alive, and the
  // wait for it to expire could never succeed.
  const std::weak_ptr<sr::SupportProcess> entry = child->process();
  {
    // The registry keeps weak entries, so each one is locked and compared with this child's
    // process. Its mutex must be held during the scan because the list is shared across threads.
    std::lock_guard lock(sr::PASSWORD_HOST_CHILDREN.mu);
    EXPECT_TRUE(std::any_of(sr::PASSWORD_HOST_CHILDREN.entries.begin(), sr::PASSWORD_HOST_CHILDREN.entries.end(),
                            [&](const auto& w) { return w.lock() == child->process(); }));
  }
  { auto dropped = std::move(*child); }
  ASSERT_TRUE(eventually([&] { return fs::exists(host_.string() + ".ended"); }));
  EXPECT_EQ(testsupport::read_file(host_.string() + ".ended"), "eof\n");
  EXPECT_TRUE(eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }));
  EXPECT_TRUE(eventually([&] { return entry.expired(); })) << "the reaper lets go once the host has ended";
  EXPECT_TRUE(records_->all.empty()) << "host children keep no audit and are never traced";
}

// A child that never writes and never ends by itself, dropped: the drop returns at
// once. A viewer is killed and its reader joined there; a host is left running, its
// reader and reaper with the background owner until the quit stops them. Nothing is
// recorded once the drop has returned.
TEST_F(SupportChildren, DroppingAChildThatNeverWritesLeavesNoThreadBehind) {
  struct Case {
    bool host;
    std::size_t background;  // threads left to the background owner
  } cases[] = {{false, 0}, {true, 2}};
  // The viewer case expects no background threads and the host case two, its reader and its
  // reaper. Both run in one test with a fresh thread count for each.
  for (const auto& c : cases) {
    if (c.host) install_host({.end = End::Hang});
    else install_client({.end = End::Hang});
    const fs::path program = c.host ? host_ : client_;
    // The wait below takes this file as the sign that the child has started, so a leftover one
    // would end the wait too early. Removing a file that does not exist does no harm.
    fs::remove(program.string() + ".config");
    // Threads earlier cases left to the background end first: the count below is this case's.
    qv_stream::background::stop_all();
    const auto before = testsupport::thread_count();
    const std::size_t background_before = qv_stream::background::size();
    auto child = c.host ? start_host() : start_viewer();
    ASSERT_TRUE(child) << error_of(child);
    const pid_t pid = child->id();
    ASSERT_TRUE(eventually([&] { return fs::exists(program.string() + ".config"); })) << "it waits, silent";

    EXPECT_LT(testsupport::time_of([&] { auto dropped = std::move(*child); }), 1s) << c.host;
    // Takes the lock for each count because a reader thread could still be adding a record.
    const auto records = [&] {
      std::lock_guard lock(records_->mu);
      return records_->all.size();
    };
    const std::size_t recorded = records();
    EXPECT_EQ(qv_stream::background::size(), background_before + c.background) << c.host;
    // Signal 0 only asks whether the pid exists, and a zombie would still count. The viewer must
    // therefore have been collected by the time the drop returns, not merely killed.
    EXPECT_EQ(::kill(pid, 0) == 0, c.host) << "only a host is left running";

    // The host still hangs at this point, so stop_all has to end the reader and the reaper without
    // waiting for the process to finish.
    EXPECT_LT(testsupport::time_of(qv_stream::background::stop_all), 1s) << c.host;
    // The host's process handle reaps it once it is gone.
    if (c.host) ::kill(pid, SIGKILL);
    EXPECT_TRUE(testsupport::threads_back_to(before)) << c.host;
    EXPECT_EQ(records(), recorded) << c.host;
  }
}

TEST_F(SupportChildren, HostRefusedUnderACompanyPolicyOrARunningHost) {
  install_host({});
  // The lock must name a live process. A separate idle one serves for that, and its pid is
  // expected back in the error text.
  testsupport::IdleProcess running;
  testsupport::write_capture_lock(running.pid());
  EXPECT_EQ(error_of(start_host()), "host process " + std::to_string(running.pid()) + " is already running");
  // The lock goes first so that the policy refusal below is reached by itself and not hidden
  // behind the running host.
  fs::remove(testsupport::host_runtime().capture_lock);

  const auto& rt = testsupport::host_runtime();
  fs::create_directories(rt.config);
  ::chmod(rt.config.c_str(), 0700);
  testsupport::write_file(rt.config / "managed-host.json",
                          qv::json::Json{{"version", 1},
                                         {"authority", "https://team.quorvel.example"},
                                         {"workspace_id", "ws-1"},
                                         {"host_id", "host-1"},
                                         {"host_token", std::string(64, 'a')},
                                         {"host_fingerprint", std::string(64, 'b')}}
                              .dump());
  // The Korean text says that outside support is not yet allowed on team devices. Neither refusal
  // may start the host, which the missing .config file confirms for both.
  EXPECT_EQ(error_of(start_host()), "팀 장비의 외부 지원은 아직 허용되지 않았습니다.");
  EXPECT_EQ(config_seen(host_), "(not started)");
}

// The value of QV_STARTUP_TRACE, nullopt for unset, and the phases expected with their completed
// flags.
struct TraceCase {
  std::string what;
  std::optional<std::string> value;
  bool marker;
  std::vector<std::pair<std::string, bool>> phases;
};

class StartupTraces : public SupportChildren, public testing::WithParamInterface<TraceCase> {};

TEST_P(StartupTraces, OnlyTheExactValueOneTraces) {
  const auto& c = GetParam();
  if (c.value) ::setenv("QV_STARTUP_TRACE", c.value->c_str(), 1);
  install_client({.end = End::Exit}, c.marker);
  auto child = start_viewer();
  EXPECT_EQ(child.has_value(), c.marker);
  // Read without waiting: the phases have to be recorded by the time spawn_from returns. An exit
  // record that arrives meanwhile is filtered out by phases().
  EXPECT_EQ(records_->phases(), c.phases);
}

// With the marker missing, the verification phase is recorded as not completed and the spawn phase
// does not appear at all. The value is compared as text and not as a number, so "01" and "1 "
// leave tracing off.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupTraces,
    testing::Values(TraceCase{"one", "1", true, {{"binary_verification", true}, {"spawn_and_config_pipe", true}}},
                    TraceCase{"one without marker", "1", false, {{"binary_verification", false}}},
                    TraceCase{"unset", std::nullopt, true, {}}, TraceCase{"a word", "yes", true, {}},
                    TraceCase{"leading zero", "01", true, {}}, TraceCase{"trailing space", "1 ", true, {}}),
    testsupport::NameFromWhat{});

}  // namespace
