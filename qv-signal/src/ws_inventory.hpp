// Internal to qv_signal: the WebSocket of a hosted inventory notification stream
// ("/v1/inventory/events", "/v2/viewer/events"). inventory.cpp builds the URL, checks the
// token and classifies what comes back here:
//   open():  a wss::HandshakeRefused cause carries the HTTP status of a refused upgrade;
//            IoKind::TimedOut when the deadline passed; anything else is another failure.
//   read():  Text (at most kMaxEventBytes), Binary, Ping/Pong for the protocol's own control
//            frames, Closed with the peer's close code; a message above the limit is an error.
//   send_text("ping") / send_text("pong") for the keep-alive texts.
// Same thread rule as ws::Client: one thread drives a stream.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_signal/transport.hpp"
#include "ws_client.hpp"

namespace qv_signal::ws_inventory {

using namespace std::chrono_literals;

// Largest event message and frame accepted.
inline constexpr std::size_t kMaxEventBytes = 1024;
// The whole connect, upgrade included, is bounded by the caller's deadline: this long.
inline constexpr auto kOpenLimit = 15s;

// The client's plain connect: lookup, then the addresses in the resolver's order (no race),
// TLS for wss, TCP_NODELAY, "Authorization: Bearer <token>", masked server frames refused.
qv::Result<std::unique_ptr<ws::Client>> open(std::string_view url, const qv::Secret& token,
                                             const transport::Deadline& deadline, const wss::Options& tcp = {});

}  // namespace qv_signal::ws_inventory
