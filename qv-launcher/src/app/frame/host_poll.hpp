// The Security page's watch on the running host while the page is shown: its pending
// approvals and status, read at most every 500 ms, and the outcome of a disconnect
// request, which becomes the page's notice. UI thread.
#pragma once

#include <chrono>

#include "domain/security.hpp"

namespace qv_launcher {

class Stores;

inline constexpr auto kHostPollInterval = std::chrono::milliseconds(500);
// A disconnect receipt later than this is not waited for.
inline constexpr auto kDisconnectReceiptLimit = std::chrono::seconds(8);

void poll_host(security::State& state, std::chrono::steady_clock::time_point now, Stores& stores);

}  // namespace qv_launcher
