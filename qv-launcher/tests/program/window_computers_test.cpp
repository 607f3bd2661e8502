// The real program's Computers tab under an X server: a signed-in profile pointed at a
// directory stand-in on loopback lists the directory's host, and a double click on it
// with real X input starts the viewer program (the fake one, copied beside a copy of
// the program so its records are this test's own) with the directory and the host; a
// "changed" the directory pushes on its events stream brings its new list into the window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "testsupport/standin_server.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::FrameReader;
using qv_launcher::testing::Item;
using qv_launcher::testing::labels;
using qv_launcher::testing::WindowProgram;
using qv_launcher::testing::tool;
using testsupport::WsStep;

std::string hosts_answer(const std::string& name) {
  return R"({"type":"hosts","hosts":[{"name":")" + name +
         R"(","fingerprint":"ab","media_addr":"10.0.0.1:9","width":1,"height":1,"fps":30,"source":"s"}]})";
}

bool move_to(const std::string& window, const Item& item) {
  const int x = static_cast<int>((item.x0 + item.x1) / 2), y = static_cast<int>((item.y0 + item.y1) / 2);
  return tool("/usr/bin/xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y)}).has_value();
}

// A profile signed in to the directory at `address`.
void sign_in(const fs::path& profile, const std::string& address) {
  qv_launcher::testing::write_used_profile(profile, "signal = " + address + "\n");
  testsupport::write_file(profile / "config" / "viewer-token", "viewer-a\n");
}

using WindowComputers = qv_launcher::testing::WindowTest;

TEST_F(WindowComputers, ADoubleClickOnAListedHostStartsTheViewer) {
  testsupport::StandInServer directory({});
  directory.on_websocket("/v1/inventory/events",
                         {0, {WsStep::send(R"({"version":1,"type":"ready"})")}});
  directory.on_websocket("/v1/registry", {0, {WsStep::receive(), WsStep::send(hosts_answer("studio-pc"))}});

  testsupport::TempDir bin;
  const std::string address = directory.ws_url();
  sign_in(profile.path(), address);
  // The launcher starts the viewer found beside itself.
  fs::copy_file(QV_TEST_BIN_DIR "/qv-launcher-recorded", bin / "qv-launcher-recorded");
  fs::copy_file(QV_TEST_BIN_DIR "/qv-client", bin / "qv-client");

  WindowProgram* program = start({.program = bin / "qv-launcher-recorded"});
  ASSERT_TRUE(program);
  FrameReader& frames = program->frames();
  auto first = program->first_frame([](const Frame& f) { return find(f, 'C', "Computers"); }, 30s);
  ASSERT_TRUE(first) << program->why();
  const std::string window = program->window();
  ASSERT_TRUE(move_to(window, *find(*first, 'C', "Computers")));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"click", "1"}));

  auto listed = frames.wait_for([](const Frame& f) { return find(f, 'C', "studio-pc"); }, 20s);
  ASSERT_TRUE(listed) << "the directory's host is not listed on the Computers tab";
  ASSERT_TRUE(move_to(window, *find(*listed, 'C', "studio-pc")));
  // The toolkit counts a double click in frame time: the second press must come in a
  // later frame than the first release, and within 300 ms of frames. Software rendering
  // under Xvfb makes frames slow and uneven, so a missed double click (it only selects)
  // is tried again.
  const fs::path args = bin / "qv-client.viewer-args";
  auto started = [&] {
    for (int i = 0; i < 200 && !fs::exists(args); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(args);
  };
  bool viewer = false;
  for (int attempt = 0; attempt < 5 && !viewer; ++attempt) {
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"click", "--repeat", "2", "--delay", "150", "1"}));
    viewer = started();
  }
  ASSERT_TRUE(viewer) << "no viewer was started";
  EXPECT_EQ(testsupport::lines_of(args), (std::vector<std::string>{"--signal", address, "--host", "studio-pc"}));
  EXPECT_EQ(testsupport::read_file(bin / "qv-client.viewer-target"), "studio-pc");

  EXPECT_TRUE(program->close());
}

TEST_F(WindowComputers, AChangePushedByTheDirectoryBringsItsNewListIntoTheWindow) {
  testsupport::StandInServer directory({});
  std::promise<void> push_change;
  const std::shared_future<void> pushed = push_change.get_future().share();
  directory.on_websocket("/v1/inventory/events",
                         {0,
                          {WsStep::send(R"({"version":1,"type":"ready"})"), WsStep::wait_for(pushed, 60s),
                           WsStep::send(R"({"version":1,"type":"changed"})")}});
  // The first list answers at once; any later one only once the change is pushed, so a
  // second list the program asks for on its own cannot show the change early.
  directory.on_websocket_in_turn(
      "/v1/registry", {{0, {WsStep::receive(), WsStep::send(hosts_answer("studio-pc"))}},
                       {0, {WsStep::receive(), WsStep::wait_for(pushed, 60s), WsStep::send(hosts_answer("laptop-2"))}}});

  sign_in(profile.path(), directory.ws_url());
  WindowProgram* started = start();
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  auto first = program.first_frame([](const Frame& f) { return find(f, 'C', "Computers"); }, 30s);
  ASSERT_TRUE(first) << program.why();
  ASSERT_TRUE(move_to(program.window(), *find(*first, 'C', "Computers")));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"click", "1"}));
  Frame last;
  ASSERT_TRUE(program.frames().wait_for(
      [&](const Frame& f) {
        last = f;
        return find(f, 'C', "studio-pc") != nullptr;
      },
      20s))
      << "the directory's first list is not on the Computers tab:\n"
      << labels(last);

  push_change.set_value();
  auto changed = program.frames().wait_for(
      [&](const Frame& f) {
        last = f;
        return find(f, 'C', "laptop-2") && !find(f, 'C', "studio-pc");
      },
      2s);
  EXPECT_TRUE(changed) << "the list the directory announced did not replace the shown one within 2 s:\n"
                       << labels(last);
  EXPECT_TRUE(program.close());
}

}  // namespace
