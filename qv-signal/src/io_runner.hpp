// Internal to qv_signal: runs a connection's own io_context on the calling thread until a
// step is done, its Deadline passes or its stop token fires. On the real clock the loop
// sleeps until a handler runs, the deadline or a stop (whose callback stops the context):
// an open stream waiting for its next message costs nothing. On an injected clock, which a
// test moves without waking anyone, it wakes every kRunSlice to look at it.
#pragma once

#include <utility>  // before Asio: its C++20 awaitable header needs std::exchange

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <string_view>

#include "qv_signal/transport.hpp"

namespace qv_signal::detail {

inline constexpr std::chrono::milliseconds kRunSlice{20};
// The longest single sleep on the real clock, so a deadline of "never" stays a finite wait.
inline constexpr std::chrono::hours kLongestRun{1};

// How long the next run of the context may sleep for `deadline`.
std::chrono::nanoseconds run_slice(const transport::Deadline& deadline);

// Ok once done() holds; the deadline's error for `step` otherwise. Handlers still queued
// stay queued for the next call.
qv::Status run_until(boost::asio::io_context& ioc, const transport::Deadline& deadline, std::string_view step,
                     const std::function<bool()>& done);

}  // namespace qv_signal::detail
