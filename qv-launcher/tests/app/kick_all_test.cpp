// Kick All from the shell reaches the host that holds the capture lock through its action
// channel: the program's own services, a stand-in host process and its status file.
#include <gtest/gtest.h>

#include "app/live_services.hpp"
#include "fakes.hpp"
#include "qv/json.hpp"
#include "qv_stream/host_actions.hpp"
#include "testsupport/host_channel.hpp"

namespace qv_launcher {
namespace {

using Json = qv::json::Json;

class KickAll : public testsupport::HostChannelTest {
 protected:
  KickAll() : HostChannelTest("local-actions") {}
  void SetUp() override {
    HostChannelTest::SetUp();
    AppInit init;
    init.services.emplace(live_.services());
    init.runner = &runner_;
    init.clock = &clock_;
    init.waker = std::make_shared<testing::FakeWaker>();
    init.menu = make_channel<MenuAction>(init.waker);
    init.first_run.complete = true;
    app_ = std::make_unique<App>(std::move(init));
  }
  void write_status() {
    write_status_text(Json{{"version", 1},
                           {"pid", host_.pid()},
                           {"nonce", std::string(32, 'a')},
                           {"updated_ms", kNow},
                           {"supports_viewer_list", true},
                           {"runtime_policy", {{"local_approval_required", false}, {"audio_enabled", nullptr}}},
                           {"viewers", Json::array()},
                           {"result", nullptr}}
                          .dump());
  }

  JobRunner runner_;
  testsupport::TempDir dir_launcher_;
  LiveServices live_{jobs::JobEnv{&runner_, &clock_, dir_launcher_.path()}};
  std::unique_ptr<App> app_;
};

TEST_F(KickAll, ReachesTheRunningHostOrSaysWhyNot) {
  app_->apply(actions::KickAll{});
  EXPECT_EQ(app_->settings.page.notice, "Kick All unavailable: no fresh host action channel");

  write_status();
  app_->apply(actions::KickAll{});
  EXPECT_EQ(app_->settings.page.notice, "Kick All requested for the active local host.");
  const Json request =
      Json::parse(testsupport::read_file(qv_stream::host_actions::request_path(dir_, host_.pid())));
  EXPECT_EQ(request["action"], "kick_all");
}

}  // namespace
}  // namespace qv_launcher
