/*
 * Drives an io_context on the calling thread in bounded sleeps, checking the finished condition,
 * the deadline and the stop token between them.
 */
#include "io_runner.hpp"

#include <algorithm>
#include <stop_token>

namespace qv_signal::detail {

std::chrono::nanoseconds run_slice(const transport::Deadline& deadline) {
  const std::chrono::nanoseconds left = deadline.remaining();
  if (&deadline.clock() != &qv::system_clock()) return std::min<std::chrono::nanoseconds>(left, kRunSlice);
  return std::min<std::chrono::nanoseconds>(left, kLongestRun);
}

qv::Status run_until(boost::asio::io_context& ioc, const transport::Deadline& deadline, std::string_view step,
                     const std::function<bool()>& done) {
  std::stop_callback wake(deadline.stop_token(), [&ioc] { ioc.stop(); });
  // done() is asked first, so a finished step returns Ok even when its deadline has passed.
  while (!done()) {
    if (auto st = deadline.check(step); !st) return st;
    // A context that was stopped or ran out of work returns at once until restarted.
    ioc.restart();
    // A stop between the check and the restart had its ioc.stop() undone by the restart.
    if (deadline.stop_requested()) continue;
    ioc.run_one_for(run_slice(deadline));
  }
  return {};
}

}  // namespace qv_signal::detail
