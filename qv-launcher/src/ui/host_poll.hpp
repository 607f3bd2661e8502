// The Security page's watch on the running host while the page is shown: its pending
// approvals and status, read at most every 500 ms, and the outcome of a disconnect
// request, which becomes the page's notice. UI thread.
#pragma once

#include <chrono>

#include "screens/states.hpp"

namespace qv_launcher {

class Services;

inline constexpr auto kHostPollInterval = std::chrono::milliseconds(500);
// A disconnect receipt later than this is not waited for.
inline constexpr auto kDisconnectReceiptLimit = std::chrono::seconds(8);

void poll_host(security_view::State& state, std::chrono::steady_clock::time_point now, Services& services);

}  // namespace qv_launcher
