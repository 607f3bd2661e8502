/*
 * Puts the launcher's icon in the desktop's status area and carries its events back to the main
 * loop. Handlers run on the bus thread and touch no window state: they send a menu action or set
 * an atomic flag and wake the loop, which can then poll lost().
 */
#include "app/status_item.hpp"

#include <cstdint>
#include <vector>

#include "qv/stderr_line.hpp"
#include "qv_platform/status_item.hpp"
#include "qv_stream/app_reopen.hpp"
#include "widgets/artwork.hpp"

namespace qv_launcher {

namespace {

namespace platform = qv_platform::status_item;
using MenuAction = qv_stream::launcher_menu::Action;

// The protocol's byte order: A, R, G, B.
platform::Pixmap to_pixmap(const material::Image& img) {
  platform::Pixmap p{img.width, img.height, std::vector<std::uint8_t>(img.rgba.size())};
  // Testing i + 3 keeps an incomplete last pixel from being read past the end. RGBA 10, 20, 30,
  // 255 becomes 255, 10, 20, 30.
  for (std::size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
    p.argb[i] = img.rgba[i + 3];
    p.argb[i + 1] = img.rgba[i];
    p.argb[i + 2] = img.rgba[i + 1];
    p.argb[i + 3] = img.rgba[i + 2];
  }
  return p;
}

MenuAction menu_action(platform::Command c) {
  switch (c) {
    case platform::Command::ShowLauncher: return MenuAction::ShowLauncher;
    case platform::Command::OpenHostSettings: return MenuAction::OpenHostSettings;
    case platform::Command::Quit: return MenuAction::Quit;
  }
  // Reached only by a value outside the enum; showing the window is the mildest of the three
  // actions.
  return MenuAction::ShowLauncher;
}

class DesktopItem final : public StatusItem {
 public:
  DesktopItem(platform::StatusItem item, std::shared_ptr<std::atomic<bool>> lost)
      : lost_(std::move(lost)), item_(std::move(item)) {}
  bool lost() const override { return lost_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> lost_;
  platform::StatusItem item_;  // last: its thread, which writes lost_, is joined first
};

}  // namespace

std::unique_ptr<StatusItem> install_status_item(Sender<MenuAction> menu, std::shared_ptr<Waker> waker) {
  // Shared, because the handler may fire before the DesktopItem exists or when installation fails.
  auto lost = std::make_shared<std::atomic<bool>>(false);
  platform::Handlers h;
  // Each runs on the item's bus thread: a send (which wakes the loop) or a flag and a wake.
  h.command = [menu](platform::Command c) { (void)menu.send(menu_action(c)); };
  h.reopen = [waker] {
    // Set before the wake, so the woken loop finds the flag.
    qv_stream::app_reopen::REOPEN_PENDING.store(true);
    if (waker) waker->wake();
  };
  h.lost = [lost, waker] {
    qv::stderr_line(
        "Quorvel launcher status item gone: the desktop's status notifier watcher or the session bus went away");
    lost->store(true);
    if (waker) waker->wake();
  };
  auto icon = [] {
    // Offers the icon at full and half side, so the desktop can choose the closer size.
    return std::vector<platform::Pixmap>{to_pixmap(artwork::status_icon(artwork::kStatusIconSide)),
                                         to_pixmap(artwork::status_icon(artwork::kStatusIconSide / 2))};
  };
  auto item = platform::install(icon, std::move(h));
  if (!item) {
    qv::stderr_line("Quorvel launcher status item unavailable: " + item.error().to_string());
    // Null means there is no icon; the launcher goes on without it.
    return nullptr;
  }
  return std::make_unique<DesktopItem>(std::move(*item), std::move(lost));
}

}  // namespace qv_launcher
