// What the pages that move on without input (the Security and Remote pages) showed in
// the last frame, as their views. Twice a second, the rate these pages were once redrawn
// at, the pump builds the same views from App again and asks for a frame only when they
// differ: a text that ticks or a state a step changed is drawn once per change, and a
// state shorter than half a second may pass unseen, as it could then. Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "qv_stream/support_recent.hpp"
#include "screens/diagnostics_page.hpp"
#include "screens/remote_page.hpp"
#include "screens/security_page.hpp"
#include "screens/service_sharing.hpp"

namespace qv_launcher {

class App;

struct SecurityViews {
  security_page::View page;
  diagnostics_page::View diagnostics;
  service_sharing::PanelView sharing;
  bool operator==(const SecurityViews&) const = default;
};

struct RemoteViews {
  remote_page::View page;
  std::optional<std::uint64_t> offer_expires_at;  // a new password comes with a new offer
  bool operator==(const RemoteViews&) const = default;
};

inline constexpr auto kLookEvery = std::chrono::milliseconds(500);

// The views of the last frame; a page not drawn in it has none.
struct ShownPages {
  std::optional<SecurityViews> security;
  std::optional<RemoteViews> remote;
};

// When the pump last looked at the shown pages.
struct PageLook {
  std::optional<std::chrono::steady_clock::time_point> at;
};

// The Security page's views as App holds it now (app/frame/security_tab.cpp).
SecurityViews security_views(const App& app);
// The Remote page's views as App holds it now (app/frame/frame_content.cpp).
RemoteViews remote_views(const App& app);

// A page drawn in the last frame would now show something else; looked at when half a
// second has passed since the last look (`look` keeps when), else false.
bool shown_pages_changed(const App& app, PageLook& look, std::chrono::steady_clock::time_point now);
// When the next look is due: none while no such page is shown.
std::optional<std::chrono::steady_clock::time_point> next_look(const App& app, const PageLook& look);

}  // namespace qv_launcher
