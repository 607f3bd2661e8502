/*
 * Chooses how a directory is reached and keeps the time limit for doing so. hosted_url makes the
 * choice: an address with a web scheme becomes a WebSocket URL and goes to wss, anything else goes
 * to quic and needs a fingerprint. The caller's Deadline, a point on a steady clock plus a stop
 * token, is handed on to either one.
 */
#include "qv_signal/transport.hpp"

#include "qv_net/origins.hpp"
#include "qv_signal/quic.hpp"
#include "qv_signal/wss.hpp"

namespace qv_signal::transport {

namespace {

// The host of the built-in hosted directory address.
constexpr std::string_view hosted_directory_host() {
  std::string_view rest = qv_net::kHostedDirectory.substr(qv_net::kHostedDirectory.find("://") + 3);
  return rest.substr(0, rest.find('/'));
}

}  // namespace

std::optional<std::string> hosted_url(std::string_view directory) {
  static constexpr struct {
    std::string_view prefix;
    std::string_view scheme;
  } kSchemes[] = {{"wss://", "wss"}, {"https://", "wss"}, {"ws://", "ws"}, {"http://", "ws"}};
  for (const auto& [prefix, scheme] : kSchemes) {
    if (!directory.starts_with(prefix)) continue;
    std::string_view rest = directory.substr(prefix.size());
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const std::string head = std::string(scheme) + "://";
    // 10 is the length of "/v1/signal". With the size fixed, the two matches leave no room for a
    // port or other text between host and path.
    if (rest.size() == hosted_directory_host().size() + 10 && rest.starts_with(hosted_directory_host()) &&
        rest.ends_with("/v1/signal"))
      return head + std::string(hosted_directory_host()) + "/v1/registry";
    if (!rest.empty() && rest.find("/v1/") != std::string_view::npos) return head + std::string(rest);
    return head + std::string(rest) + "/v1/registry";
  }
  return std::nullopt;
}

bool is_hosted(std::string_view directory) { return hosted_url(directory).has_value(); }

Deadline Deadline::in(std::chrono::nanoseconds d, const qv::Clock& clock, std::stop_token stop) {
  Deadline out;
  // Only the address is kept, so the clock must outlive this Deadline and its copies.
  out.clock_ = &clock;
  out.at_ = clock.steady_now() + d;
  out.stop_ = std::move(stop);
  return out;
}

// Can shorten the limit but not extend it: with 3 s left, sooner(10 s) still ends in 3 s and
// sooner(1 s) ends in 1 s. The copy shares the clock and the stop token.
Deadline Deadline::sooner(std::chrono::nanoseconds d) const {
  Deadline out = *this;
  out.at_ = std::min(at_, clock_->steady_now() + d);
  return out;
}

std::chrono::nanoseconds Deadline::remaining() const {
  // The largest time point means no limit. It is returned as max before the subtraction, which
  // would turn it into an ordinary finite span that callers comparing with max would miss.
  if (at_ == std::chrono::steady_clock::time_point::max()) return std::chrono::nanoseconds::max();
  const auto left = at_ - clock_->steady_now();
  // A limit already passed gives zero, not a negative span.
  return left.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(left) : std::chrono::nanoseconds{0};
}

qv::Status Deadline::check(std::string_view step) const {
  // Cancellation is tested first, so a caller that stopped an operation gets Interrupted even if
  // the time has also run out.
  if (stop_requested()) return std::unexpected(cancelled());
  if (expired()) return std::unexpected(timed_out(step));
  return {};
}

qv::Error timed_out(std::string_view step) {
  return qv::Error::io(qv::IoKind::TimedOut, std::string(step) + " timed out");
}

qv::Error cancelled() { return qv::Error::io(qv::IoKind::Interrupted, "cancelled"); }

qv::Result<std::unique_ptr<Connection>> connect(std::string_view directory, const std::optional<std::string>& fingerprint,
                                                const qv::Secret* token, const Deadline& deadline) {
  return connect_family_from(directory, fingerprint, token, Restriction{}, deadline);
}

qv::Result<std::unique_ptr<Connection>> connect_family_from(std::string_view directory,
                                                            const std::optional<std::string>& fingerprint,
                                                            const qv::Secret* token, const Restriction& restriction,
                                                            const Deadline& deadline) {
  const auto url = hosted_url(directory);
  if (!url) {
    // Self-hosted: QUIC pinned by fingerprint; token, family and source play no part.
    if (!fingerprint) return qv::fail("a self-hosted directory needs its certificate fingerprint (signal-fp)");
    auto conn = quic::connect(directory, *fingerprint, deadline);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return std::unique_ptr<Connection>(std::move(*conn));
  }
  // The fingerprint is not passed on here; it matters only on the self-hosted path.
  return wss::connect_family_from(*url, token, restriction, deadline);
}

}  // namespace qv_signal::transport
