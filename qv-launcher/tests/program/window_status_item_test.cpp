// The real program with a status item: on a private session bus with the stand-in
// watcher, closing the window only hides it and the launcher keeps running with its
// directory stream open; a left click on the item brings it back, and the menu's Quit
// ends it, children and all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "qv/process.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/private_bus.hpp"
#include "testsupport/standin_server.hpp"
#include "testsupport/status_watcher.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::find_launcher_window;
using qv_launcher::testing::tool;
using qv_launcher::testing::WindowProgram;
using testsupport::WsStep;

// The processes `pid` started that still run, from each of its threads.
std::set<pid_t> children_of(pid_t pid) {
  std::set<pid_t> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child = 0; in >> child;) out.insert(child);
  }
  return out;
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The capture index of the directory's latest live inventory stream, once one opened.
std::optional<std::size_t> events_stream(const testsupport::StandInServer& directory) {
  const auto captured = directory.requests();
  std::optional<std::size_t> latest;
  for (std::size_t i = 0; i < captured.size(); ++i)
    if (captured[i].websocket && captured[i].target.starts_with("/v1/inventory/events")) latest = i;
  return latest;
}

using WindowStatusItem = qv_launcher::testing::WindowTest;

TEST_F(WindowStatusItem, CloseHidesTheWindowAndTheMenusQuitEndsTheLauncher) {
  auto bus = testsupport::PrivateBus::start();
  ASSERT_TRUE(bus) << bus.error().to_string();
  auto watcher = testsupport::StatusWatcher::start(bus->address());
  ASSERT_TRUE(watcher) << watcher.error().to_string();
  // A signed-in profile on a directory whose live stream stays open until the launcher leaves.
  testsupport::StandInServer directory({});
  directory.on_websocket("/v1/inventory/events", {0, {WsStep::send(R"({"version":1,"type":"ready"})")}});
  directory.on_websocket("/v1/registry", {0, {WsStep::receive(), WsStep::send(R"({"type":"hosts","hosts":[]})")}});
  qv_launcher::testing::write_used_profile(profile.path(), "signal = " + directory.ws_url() + "\n");
  testsupport::write_file(profile / "config" / "viewer-token", "viewer-a\n");
  WindowProgram* program = start({.program = qv_launcher::testing::kProgram, .frames = false, .session_bus = bus->address()});
  ASSERT_TRUE(program);
  qv::process::Child& launcher = program->process();
  const pid_t pid = launcher.pid();
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";

  ASSERT_TRUE(program->find_window(kWindowLimit)) << program->why();
  std::string window = program->window();
  ASSERT_TRUE(testsupport::eventually(
      [&] {
        for (const auto& r : (*watcher)->registrations())
          if (r.service == item) return true;
        return false;
      },
      kWindowLimit))
      << "the launcher registered no status item";

  ASSERT_TRUE(tool(QV_TEST_BIN_DIR "/x11_close_window", {window}));
  EXPECT_TRUE(testsupport::eventually([&] { return find_launcher_window(pid, 0ms).empty(); }, kWindowLimit))
      << "the window stayed on screen";
  auto ended = launcher.wait_for(1s);
  ASSERT_TRUE(ended);
  ASSERT_FALSE(*ended) << "the launcher quit when its window closed: " << (*ended)->describe();
  std::optional<std::size_t> stream;
  ASSERT_TRUE(testsupport::eventually([&] { return (stream = events_stream(directory)).has_value(); }, kWindowLimit))
      << "the launcher opened no live directory stream";
  EXPECT_FALSE(directory.wait_ws_done(*stream, 1s)) << "the live directory stream ended with the window";

  auto clicked = (*watcher)->activate(item);
  ASSERT_TRUE(clicked) << clicked.error().to_string();
  window = find_launcher_window(pid, kWindowLimit);
  EXPECT_FALSE(window.empty()) << "a left click on the item did not bring the window back";

  const std::set<pid_t> children = children_of(pid);
  auto quit = (*watcher)->menu_event(item, 4);
  ASSERT_TRUE(quit) << quit.error().to_string();
  // The live stream stays open until the launcher leaves: a Quit that waited for it would
  // never end.
  ended = launcher.wait_for(kWindowLimit);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(*ended) << "the launcher still ran after the menu's Quit";
  EXPECT_TRUE((*ended)->success()) << (*ended)->describe();
  for (const pid_t child : children)
    EXPECT_TRUE(testsupport::eventually([&] { return gone(child); }, kWindowLimit))
        << "child " << child << " outlived it";
  EXPECT_TRUE(fs::is_empty(runtime.path()));  // the activation socket went with it
  EXPECT_TRUE(directory.wait_ws_done(*stream, kWindowLimit)) << "the live directory stream outlived the launcher";
}

}  // namespace
