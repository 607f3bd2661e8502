// Kick All from the shell reaches the host that holds the capture lock through its action
// channel: the program's own services, a stand-in host process and its status file.
#include <gtest/gtest.h>

#include <optional>

#include "core/i18n.hpp"
#include "english_text.hpp"
#include "live_app.hpp"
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
    HostChannelTest::SetUp();  // the profile first: the App resolves it once
    app_.emplace(jobs::JobEnv{&runner_, &clock_, dir_launcher_ / "qv-launcher"});
  }
  App& app() { return **app_; }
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
  std::optional<testing::LiveApp> app_;
};

TEST_F(KickAll, ReachesTheRunningHostOrSaysWhyNot) {
  app().apply(actions::KickAll{});
  EXPECT_EQ(testing::english(app().settings.page.notice), "Kick All unavailable: no fresh host action channel");
  EXPECT_TRUE(app().settings.page.notice_failed);
  // Kept in English whatever the interface language; drawn in it, the reason too.
  i18n::set_resolved(i18n::Language::Korean);
  app().apply(actions::KickAll{});
  ASSERT_TRUE(app().settings.page.notice);
  const std::string drawn = i18n::translate(*app().settings.page.notice);
  i18n::set_resolved(i18n::Language::English);
  EXPECT_EQ(testing::english(app().settings.page.notice), "Kick All unavailable: no fresh host action channel");
  EXPECT_EQ(drawn, "모두 내보내기를 사용할 수 없습니다: 실행 중인 호스트의 작업 채널이 없습니다");

  write_status();
  app().apply(actions::KickAll{});
  EXPECT_EQ(app().settings.page.notice, "Kick All requested for the active local host.");
  EXPECT_FALSE(app().settings.page.notice_failed);
  const Json request =
      Json::parse(testsupport::read_file(qv_stream::host_actions::request_path(dir_, host_.pid())));
  EXPECT_EQ(request["action"], "kick_all");
}

}  // namespace
}  // namespace qv_launcher
