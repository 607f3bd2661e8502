// The real program's Security tab over a running host's approval channel, under an X
// server: a stand-in host holds the capture lock and keeps its "approval-actions"
// status fresh with one viewer waiting; the tab lists the request, and a real click on
// "Approve connection" files the decision the host reads, for exactly that request, also
// when the click reaches a window that was too busy to read the status for longer than a
// status is trusted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "qv/clock.hpp"
#include "qv/json.hpp"
#include "qv/process.hpp"
#include "qv_stream/host_approval.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::FrameReader;
using qv_launcher::testing::Item;
using qv_launcher::testing::click_on;
using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::last_texts;
using qv_launcher::testing::WindowProgram;

using WindowSecurity = qv_launcher::testing::WindowTest;

TEST_F(WindowSecurity, ARequestWaitingAtTheHostIsApprovedFromTheSecurityTab) {
  qv_launcher::testing::write_used_profile(profile.path());

  // The host: a live process named by the capture lock, and its status in the channel.
  testsupport::IdleProcess host;
  const fs::path session = home / "Library" / "Application Support" / "Quorvel";
  fs::create_directories(session);
  testsupport::write_file(session / "capture.lock", std::to_string(host.pid()) + "\n");
  const fs::path channel = profile / "runtime" / "approval-actions";
  fs::create_directories(channel);
  ::chmod((profile / "runtime").c_str(), 0700);
  ::chmod(channel.c_str(), 0700);
  const std::string id(32, 'c');
  const fs::path status = channel / ("status-" + std::to_string(host.pid()) + ".json");
  const fs::path decision = channel / ("request-" + std::to_string(host.pid()) + ".json");
  // A host rewrites its status while it runs; the launcher trusts one for 3 s.
  std::atomic<bool> hosting{true};
  // Only the time of writing moves: a request that changed could not be decided.
  const std::uint64_t expires = qv::system_clock().wall_ms() + 600'000;
  const auto write_status = [&] {
    const std::uint64_t now = qv::system_clock().wall_ms();
    const qv::json::Json j = {{"version", 1},
                              {"pid", host.pid()},
                              {"nonce", std::string(32, 'a')},
                              {"updated_ms", now},
                              {"pending",
                               {{{"id", id},
                                 {"user_id", "viewer@example.test"},
                                 {"permission", "control"},
                                 {"clipboard", false},
                                 {"expires_at_ms", expires}}}}};
    testsupport::write_file(status.string() + ".tmp", j.dump());
    ::chmod((status.string() + ".tmp").c_str(), 0600);
    fs::rename(status.string() + ".tmp", status);
  };
  write_status();
  std::thread host_status([&] {
    while (hosting) {
      std::this_thread::sleep_for(500ms);
      if (hosting) write_status();
    }
  });
  struct Stop {
    std::atomic<bool>& flag;
    std::thread& t;
    ~Stop() {
      flag = false;
      t.join();
    }
  } stop{hosting, host_status};

  // Clicked once the tab lists the request, or while the window is stopped for longer than
  // a status is trusted: the press and the frames it draws come one after another then,
  // and the decision must still be taken on what the host says now.
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "clicked while the window was busy" : "clicked once it shows");
    fs::remove(decision);
    const auto shown = start_showing([](const Frame& f) { return find(f, 'C', "Security") != nullptr; });
    ASSERT_TRUE(shown);
    WindowProgram* program = shown->program;
    FrameReader& frames = program->frames();
    const std::string window = program->window();
    ASSERT_TRUE(click_on(window, *find(shown->first, 'C', "Security")));

    // The banner over every page reads the host's status one interval after the window's
    // first frame and then pushes the page down: the button is clicked where the frame
    // showing both has it.
    auto listed = frames.wait_for(
        [](const Frame& f) {
          const Item* approve = find(f, 'C', "Approve connection");
          return find(f, 'T', "1 connection(s) awaiting approval") &&
                 find(f, 'T', "Authenticated account ID: viewer@example.test") && approve && approve->enabled;
        },
        kWindowLimit);
    ASSERT_TRUE(listed) << "the Security tab never listed the waiting request; last frame:\n" << last_texts(frames);
    EXPECT_TRUE(find(*listed, 'T',
                     "Screen viewing and keyboard/mouse control · Clipboard not allowed by account policy"));
    EXPECT_FALSE(fs::exists(decision)) << "showing the request decides nothing";

    if (busy) {
      ASSERT_TRUE(program->process().kill(SIGSTOP));
      // Whatever the window read last was written before it stopped.
      const std::uint64_t stopped = qv::system_clock().wall_ms();
      ASSERT_TRUE(testsupport::eventually(
          [&] { return qv::system_clock().wall_ms() > stopped + qv_stream::host_approval::kFreshMs; }));
    }
    ASSERT_TRUE(click_on(window, *find(*listed, 'C', "Approve connection")));
    if (busy) {
      ASSERT_TRUE(program->process().kill(SIGCONT));
    }
    ASSERT_TRUE(testsupport::eventually([&] { return fs::exists(decision); }, kWindowLimit))
        << "no decision reached the host; last frame:\n" << last_texts(frames);
    const auto filed = qv::json::Json::parse(testsupport::read_file(decision));
    EXPECT_EQ(filed.at("pid"), host.pid());
    EXPECT_EQ(filed.at("nonce"), std::string(32, 'a'));
    EXPECT_EQ(filed.at("approve"), true);
    EXPECT_EQ(filed.at("ids"), qv::json::Json::array({id}));

    EXPECT_TRUE(program->close());
  }
}

}  // namespace
