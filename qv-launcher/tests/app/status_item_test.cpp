// The launcher's status item against a private session bus and the stand-in watcher:
// the menu's commands reach the menu channel, a left click brings a hidden window back,
// and without a watcher (or once it is gone) closing the window quits.
#include "app/status_item.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/private_bus.hpp"
#include "testsupport/status_watcher.hpp"

namespace qv_launcher {
namespace {

using testing::Harness;

class LauncherStatusItem : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = testsupport::PrivateBus::start();
    ASSERT_TRUE(bus) << bus.error().to_string();
    bus_.emplace(std::move(*bus));
    bus_->make_session_bus();
    auto watcher = testsupport::StatusWatcher::start(bus_->address());
    ASSERT_TRUE(watcher) << watcher.error().to_string();
    watcher_ = std::move(*watcher);
  }

  void install() {
    h_->status_item = install_status_item(h_->menu.tx, h_.waker);
    ASSERT_NE(h_->status_item, nullptr);
  }
  static std::string service() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }
  // Closes the window as its close button does; true when that only hid it.
  bool close_hides() {
    h_->close_requested(h_.loop);
    return !h_.loop.exited && h_->window_hidden && !h_.window->visible;
  }

  std::optional<testsupport::PrivateBus> bus_;
  std::unique_ptr<testsupport::StatusWatcher> watcher_;
  Harness h_;  // first dropped: the item leaves the bus before the bus ends
};

TEST_F(LauncherStatusItem, EachMenuEntrySendsItsCommandAndWakesTheLoop) {
  install();
  const std::pair<std::int32_t, MenuAction> cases[] = {
      {1, MenuAction::ShowLauncher}, {2, MenuAction::OpenHostSettings}, {4, MenuAction::Quit}};
  for (const auto& [id, action] : cases) {
    SCOPED_TRACE(id);
    const int wakes = h_.waker->wakes;
    auto clicked = watcher_->menu_event(service(), id);
    ASSERT_TRUE(clicked) << clicked.error().to_string();
    EXPECT_EQ(h_->menu.rx.try_recv(), action);
    EXPECT_EQ(h_->menu.rx.try_recv(), std::nullopt);
    EXPECT_GT(h_.waker->wakes, wakes);
  }
}

TEST_F(LauncherStatusItem, QuitFromTheMenuEndsAHiddenLauncher) {
  install();
  ASSERT_TRUE(close_hides());
  ASSERT_TRUE(watcher_->menu_event(service(), 4));
  h_->process_background(h_.loop);
  EXPECT_TRUE(h_.loop.exited);
}

TEST_F(LauncherStatusItem, ALeftClickShowsTheHiddenWindow) {
  install();
  ASSERT_TRUE(close_hides());
  const int wakes = h_.waker->wakes;
  auto activated = watcher_->activate(service());
  ASSERT_TRUE(activated) << activated.error().to_string();
  EXPECT_GT(h_.waker->wakes, wakes);
  h_->process_background(h_.loop);
  EXPECT_TRUE(h_.window->visible);
  EXPECT_FALSE(h_->window_hidden);
}

TEST_F(LauncherStatusItem, IconIsTheMarkAt36And18Pixels) {
  install();
  auto icon = watcher_->icon(service());
  ASSERT_TRUE(icon) << icon.error().to_string();
  ASSERT_EQ(icon->size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const int side = i == 0 ? 36 : 18;
    const auto& p = (*icon)[i];
    ASSERT_EQ(p.width, side);
    ASSERT_EQ(p.height, side);
    // Byte order A, R, G, B: the square's violet near its top edge, the ground clear
    // at the rounded corner.
    const std::size_t edge = (static_cast<std::size_t>(side / 16) * side + side / 2) * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(p.argb.begin() + edge, p.argb.begin() + edge + 4),
              (std::vector<std::uint8_t>{0xFF, 0x6D, 0x4C, 0xD6}));
    EXPECT_EQ(p.argb[0], 0);
  }
}

TEST_F(LauncherStatusItem, WithoutAWatcherThereIsNoItemAndCloseQuits) {
  ASSERT_TRUE(watcher_->drop_name());
  ::testing::internal::CaptureStderr();
  h_->status_item = install_status_item(h_->menu.tx, h_.waker);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(h_->status_item, nullptr);
  EXPECT_EQ(err,
            "Quorvel launcher status item unavailable: install the status item: no status notifier watcher on the "
            "session bus (nothing owns org.kde.StatusNotifierWatcher)\n");
  h_->close_requested(h_.loop);
  EXPECT_TRUE(h_.loop.exited);
}

TEST_F(LauncherStatusItem, ALostItemIsDroppedTheWindowShownAndTheNextCloseQuits) {
  install();
  ASSERT_TRUE(close_hides());
  const int wakes = h_.waker->wakes;
  ASSERT_TRUE(watcher_->drop_name());
  ASSERT_TRUE(testsupport::eventually([&] { return h_->status_item->lost(); }));
  EXPECT_GT(h_.waker->wakes, wakes);
  h_->process_background(h_.loop);
  EXPECT_EQ(h_->status_item, nullptr);
  EXPECT_TRUE(h_.window->visible);
  EXPECT_FALSE(h_->window_hidden);
  h_->close_requested(h_.loop);
  EXPECT_TRUE(h_.loop.exited);
}

}  // namespace
}  // namespace qv_launcher
