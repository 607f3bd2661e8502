// Internal to qv_signal: runs a connection's own io_context on the calling thread until a
// step is done, its Deadline passes or its stop token fires. The loop wakes at least every
// kRunSlice so an injected clock moved by a test and a stop request are noticed.
#pragma once

#include <utility>  // before Asio: its C++20 awaitable header needs std::exchange

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <string_view>

#include "qv_signal/transport.hpp"

namespace qv_signal::detail {

inline constexpr std::chrono::milliseconds kRunSlice{20};

// Ok once done() holds; the deadline's error for `step` otherwise. Handlers still queued
// stay queued for the next call.
qv::Status run_until(boost::asio::io_context& ioc, const transport::Deadline& deadline, std::string_view step,
                     const std::function<bool()>& done);

}  // namespace qv_signal::detail
