// Internal to qv_signal: the TCP race of wss_tcp.cpp on a loop the caller owns, so the
// WebSocket connection that follows reuses it instead of building a loop of its own.
#pragma once

#include <utility>  // before Asio: its C++20 awaitable header needs std::exchange

#include <boost/asio/io_context.hpp>

#include "qv_signal/wss.hpp"

namespace qv_signal::wss {

// race_tcp on `ioc`, which must have nothing else queued. Every handler of the race has
// run before it returns, so the loop is left empty on every path.
qv::Result<Connected> race_tcp_on(boost::asio::io_context& ioc, const std::vector<qv_net::SocketAddress>& targets,
                                  const RacePlan& plan, const transport::Deadline& deadline);

}  // namespace qv_signal::wss
