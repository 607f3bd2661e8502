// The hosted directory's connection: name lookup within 3 s (on a detached thread, since a
// system lookup cannot be cancelled), the staggered TCP race over interleaved IPv6/IPv4
// targets (or the restricted attempts of one family), TLS against the system roots, and the
// WebSocket upgrade with the bearer credential. Trace lines go to standard error when
// QV_STARTUP_TRACE is exactly "1".
// Every call blocks the calling thread until done or its Deadline; the race and the
// connection run on their own event loop inside the call. Results are plain values.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/error.hpp"
#include "qv/fd.hpp"
#include "qv/secret.hpp"
#include "qv_net/socket_address.hpp"
#include "qv_signal/transport.hpp"

namespace qv_signal::wss {

using namespace std::chrono_literals;

inline constexpr auto kLookupLimit = 3s;
inline constexpr auto kRaceStagger = 200ms;
inline constexpr auto kConnectLimit = 2s;
inline constexpr std::size_t kTargetsPerFamily = 4;
inline constexpr std::size_t kRestrictedAttempts = 4;

// Typed cause of a WebSocket upgrade answered with an HTTP status other than 101; callers
// find it anywhere in the chain (a 401 or 403 means the credential was refused).
struct HandshakeRefused {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A system name lookup: blocking, run on a detached thread by lookup(). Tests inject their own.
using Resolver = std::function<qv::Result<std::vector<qv_net::SocketAddress>>(const std::string& host, std::uint16_t port)>;
qv::Result<std::vector<qv_net::SocketAddress>> system_resolve(const std::string& host, std::uint16_t port);

// Resolves within kLookupLimit ("name lookup timed out"). A host routed by the test routing
// table resolves to 127.0.0.1 and its routed port instead.
qv::Result<std::vector<qv_net::SocketAddress>> lookup(const std::string& host, std::uint16_t port, const Resolver& resolver,
                                                       const transport::Deadline& deadline);

// Duplicates dropped, the first answer's family leads, at most 4 per family, alternating.
std::vector<qv_net::SocketAddress> interleaved_targets(const std::vector<qv_net::SocketAddress>& resolved);

struct RacePlan {
  std::chrono::milliseconds stagger = kRaceStagger;
  std::chrono::milliseconds connect_limit = kConnectLimit;
  // Test hook: called as each connect starts.
  std::function<void(std::size_t index, const qv_net::SocketAddress&)> on_attempt;
};

struct Connected {
  qv::Fd fd;
  qv_net::SocketAddress peer;
};

// Candidate i starts i × stagger after the race and may take connect_limit; the first to
// connect wins and the others are abandoned at once. A refused candidate does not pull the
// next one forward. "directory TCP candidates unavailable" when none connects.
qv::Result<Connected> race_tcp(const std::vector<qv_net::SocketAddress>& targets, const RacePlan& plan,
                               const transport::Deadline& deadline);

// Up to kRestrictedAttempts connects, one after the other, to the resolved addresses of the
// wanted family (the source's when only a source is given), bound to the source when given.
// Writes "directory TCP source {} -> {}" to standard output when a source is given.
qv::Result<Connected> restricted_tcp(const std::vector<qv_net::SocketAddress>& resolved,
                                     const transport::Restriction& restriction, const RacePlan& plan,
                                     const transport::Deadline& deadline);

// Plain connects in the resolver's order until one succeeds (the inventory streams' way).
qv::Result<Connected> sequential_tcp(const std::vector<qv_net::SocketAddress>& resolved, const RacePlan& plan,
                                     const transport::Deadline& deadline);

// "startup trace: wss {label} {ms}ms" on standard error when QV_STARTUP_TRACE is exactly "1".
void startup_trace(std::string_view label, std::chrono::steady_clock::time_point start);

struct Options {
  Resolver resolver = system_resolve;
  RacePlan race;
};

// The hosted directory connection over `url` (from transport::hosted_url). `token` may be
// null. A token whose header would hold a control byte fails before any traffic with
// "the saved device token has characters that cannot go in a header". The credential is
// sent only over wss or to a loopback IP literal: a plain ws:// directory elsewhere gets none.
qv::Result<std::unique_ptr<transport::Connection>> connect_family_from(std::string_view url, const qv::Secret* token,
                                                                       const transport::Restriction& restriction,
                                                                       const transport::Deadline& deadline,
                                                                       const Options& options = {});

}  // namespace qv_signal::wss
