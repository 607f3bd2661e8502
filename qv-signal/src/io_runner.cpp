#include "io_runner.hpp"

#include <algorithm>
#include <stop_token>

namespace qv_signal::detail {

qv::Status run_until(boost::asio::io_context& ioc, const transport::Deadline& deadline, std::string_view step,
                     const std::function<bool()>& done) {
  std::stop_callback wake(deadline.stop_token(), [&ioc] { ioc.stop(); });
  while (!done()) {
    if (auto st = deadline.check(step); !st) return st;
    ioc.restart();
    const auto slice = std::min<std::chrono::nanoseconds>(deadline.remaining(), kRunSlice);
    ioc.run_one_for(slice);
  }
  return {};
}

}  // namespace qv_signal::detail
