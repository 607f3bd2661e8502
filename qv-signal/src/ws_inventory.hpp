// Internal to qv_signal: the WebSocket under a hosted inventory notification stream
// ("/v1/inventory/events", "/v2/viewer/events"). inventory::hosted (ws_inventory.cpp) opens
// it and hands each read to inventory::classify.
//   open():  a wss::HandshakeRefused cause carries the HTTP status of a refused upgrade; a
//            passed deadline is IoKind::TimedOut.
//   read():  Text (at most inventory::kMaxEventBytes), Binary, Ping/Pong for the protocol's
//            own control frames, Closed with the peer's close code; a message above the limit
//            is an error of the connection.
// Same thread rule as ws::Client: one thread drives a stream.
#pragma once

#include <memory>
#include <string_view>

#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_signal/transport.hpp"
#include "ws_client.hpp"

namespace qv_signal::ws_inventory {

// The client's plain connect: lookup, then the addresses in the resolver's order (no race),
// TLS for wss, TCP_NODELAY, "Authorization: Bearer <token>", messages and frames of at most
// inventory::kMaxEventBytes, masked server frames refused. The deadline bounds all of it.
qv::Result<std::unique_ptr<ws::Client>> open(std::string_view url, const qv::Secret& token,
                                             const transport::Deadline& deadline, const wss::Options& tcp = {});

}  // namespace qv_signal::ws_inventory
