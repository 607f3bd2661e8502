// The TCP side of the hosted directory connection: lookup with its limit, target order, the
// staggered race, the restricted and the sequential attempts. Asio only; Beast stays in
// ws_client.cpp.
#include <utility>  // before Asio: its C++20 awaitable header needs std::exchange

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "io_runner.hpp"
#include "qv/stderr_line.hpp"
#include "qv_net/test_routing.hpp"
#include "qv_signal/wss.hpp"
#include "wss_tcp.hpp"

namespace qv_signal::wss {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using qv_net::IpFamily;
using qv_net::SocketAddress;

// The length comes from to_sockaddr because the IPv4 and IPv6 structures differ in size; resize
// then tells the endpoint how many of the copied bytes count.
tcp::endpoint to_endpoint(const SocketAddress& a) {
  sockaddr_storage ss{};
  const unsigned len = a.to_sockaddr(ss);
  tcp::endpoint ep;
  std::memcpy(ep.data(), &ss, len);
  ep.resize(len);
  return ep;
}

tcp protocol_of(IpFamily f) { return f == IpFamily::V4 ? tcp::v4() : tcp::v6(); }

// Only system_category values are errno numbers. Codes of other categories, such as Asio's own,
// are passed on as 0 so they are not mistaken for an unrelated errno.
qv::Error from_ec(const boost::system::error_code& ec, std::string_view what) {
  const int err = ec.category() == boost::system::system_category() ? ec.value() : 0;
  return qv::Error(std::string(what) + ": " + ec.message(), qv::IoError{qv::io_kind_from_errno(err), err});
}

// release() gives up the descriptor without closing it, so destroying the Asio socket afterwards
// leaves the connection open in the returned Fd.
Connected take(tcp::socket& sock, const SocketAddress& peer) { return Connected{qv::Fd(sock.release()), peer}; }

// One connect, bounded by `limit` (none when zero) and the deadline. Its own loop, so no
// handler of an abandoned attempt can outlive the locals it refers to.
qv::Result<Connected> connect_one(const SocketAddress& target, const std::optional<qv_net::IpAddress>& source,
                                  std::chrono::milliseconds limit, const transport::Deadline& deadline,
                                  bool& setup_failed) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  boost::system::error_code ec;
  sock.open(protocol_of(target.ip.family), ec);
  if (ec) {
    // Marks a failure on the local side, before any connect was tried. restricted_tcp gives up on
    // it instead of trying further targets.
    setup_failed = true;
    return std::unexpected(from_ec(ec, "create directory socket"));
  }
  if (source) {
    // Port 0 lets the kernel choose the source port. The source must be of the target's family,
    // since the socket was opened for that family.
    sock.bind(to_endpoint(SocketAddress{*source, 0}), ec);
    if (ec) {
      setup_failed = true;
      return std::unexpected(from_ec(ec, "bind directory socket to " + source->to_string()));
    }
  }
  bool done = false;
  boost::system::error_code result;
  asio::steady_timer timer(ioc);
  bool timed_out = false;
  if (limit.count() > 0) {
    timer.expires_after(limit);
    timer.async_wait([&](const boost::system::error_code& tec) {
      // An error here means the connect handler cancelled the timer, so the attempt was not too
      // slow.
      if (tec) return;
      timed_out = true;
      // Closing the socket aborts the pending connect; its handler then sets done, which is what
      // ends the run below.
      sock.close();
    });
  }
  sock.async_connect(to_endpoint(target), [&](const boost::system::error_code& cec) {
    result = cec;
    done = true;
    timer.cancel();
  });
  auto st = detail::run_until(ioc, deadline, "directory connect", [&] { return done; });
  if (!st) return std::unexpected(std::move(st.error()));
  // Tested before result: after a timeout result normally holds only the abort caused by the
  // close, and even if the connect had just succeeded the socket is already closed and must not be
  // handed out.
  if (timed_out) return std::unexpected(transport::timed_out("connect to " + target.to_string()));
  if (result) return std::unexpected(from_ec(result, "connect to " + target.to_string()));
  return take(sock, target);
}

// Tracing is on only when the variable is exactly "1"; unset, empty or other text leaves it off.
bool trace_enabled() {
  const char* v = std::getenv("QV_STARTUP_TRACE");
  return v && std::string_view(v) == "1";
}

}  // namespace

qv::Result<std::vector<SocketAddress>> system_resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  // getaddrinfo returns its own error codes, not errno values, hence gai_strerror.
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0)
    return qv::fail(std::string("failed to lookup address information: ") + ::gai_strerror(rc));
  std::vector<SocketAddress> out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    sockaddr_storage ss{};
    std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
    // Entries that from_sockaddr cannot convert are dropped; the rest keep the system's order,
    // which decides the lead family and the order of attempts later.
    if (auto a = SocketAddress::from_sockaddr(ss)) out.push_back(*a);
  }
  ::freeaddrinfo(res);
  return out;
}

qv::Result<std::vector<SocketAddress>> lookup(const std::string& host, std::uint16_t port, const Resolver& resolver,
                                               const transport::Deadline& deadline) {
  // The routing table is asked first, so it overrides even an address literal; the routed port
  // replaces the caller's.
  if (auto routed = qv_net::test_routing::route_for(host))
    return std::vector<SocketAddress>{SocketAddress{*qv_net::IpAddress::parse("127.0.0.1"), *routed}};
  // An address literal needs no lookup, nor the thread a lookup takes.
  if (auto literal = qv_net::IpAddress::parse(host)) return std::vector<SocketAddress>{SocketAddress{*literal, port}};

  const transport::Deadline limit = deadline.sooner(kLookupLimit);
  // The lookup thread may outlive this call (a system lookup cannot be cancelled), so it
  // shares only this state.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<qv::Result<std::vector<SocketAddress>>> result;  // Guarded by mu
  };
  auto shared = std::make_shared<Shared>();
  // Everything is captured by value, because the references passed to lookup may be gone by the
  // time the resolver returns.
  std::thread([shared, resolver, host, port] {
    // The resolver runs before the lock is taken; holding it here would keep the caller below from
    // checking its deadline.
    auto r = resolver(host, port);
    std::lock_guard lock(shared->mu);
    shared->result = std::move(r);
    shared->cv.notify_all();
  }).detach();

  std::unique_lock lock(shared->mu);
  // The result is tested before each wait, so an answer stored before this thread took the lock is
  // not missed, and a spurious wake just goes round again.
  while (!shared->result) {
    if (auto st = limit.check("name lookup"); !st) return std::unexpected(std::move(st.error()));
    // Slices so an injected clock and the stop token are noticed; the thread's notify wakes at once.
    shared->cv.wait_for(lock, detail::kRunSlice);
  }
  return std::move(*shared->result);
}

// Removes duplicates, caps each family and alternates between them, starting with the family of
// the first address. With a cap of at least two, the list A6, B6, C4, A6 becomes A6, C4, B6. When
// one family runs out, the other's remaining addresses follow in order.
std::vector<SocketAddress> interleaved_targets(const std::vector<SocketAddress>& resolved) {
  std::vector<SocketAddress> lead;
  std::vector<SocketAddress> other;
  std::optional<IpFamily> lead_family;
  std::vector<SocketAddress> seen;
  for (const auto& a : resolved) {
    if (std::find(seen.begin(), seen.end(), a) != seen.end()) continue;
    seen.push_back(a);
    if (!lead_family) lead_family = a.ip.family;
    auto& bucket = a.ip.family == *lead_family ? lead : other;
    if (bucket.size() < kTargetsPerFamily) bucket.push_back(a);
  }
  std::vector<SocketAddress> out;
  for (std::size_t i = 0; i < kTargetsPerFamily; ++i) {
    if (i < lead.size()) out.push_back(lead[i]);
    if (i < other.size()) out.push_back(other[i]);
  }
  return out;
}

qv::Result<Connected> race_tcp(const std::vector<SocketAddress>& targets, const RacePlan& plan,
                               const transport::Deadline& deadline) {
  asio::io_context ioc;
  return race_tcp_on(ioc, targets, plan, deadline);
}

// Starts one staggered attempt per target and returns the first that connects. A candidate ends
// either as the winner or by being counted in finished, so the run below stops on a success or
// once no attempt is left.
qv::Result<Connected> race_tcp_on(asio::io_context& ioc, const std::vector<SocketAddress>& targets,
                                  const RacePlan& plan, const transport::Deadline& deadline) {
  if (targets.empty()) return qv::fail("directory TCP candidates unavailable");
  struct Candidate {
    explicit Candidate(asio::io_context& io) : sock(io), start(io), limit(io) {}
    tcp::socket sock;
    asio::steady_timer start;
    asio::steady_timer limit;
  };
  // Held by pointer because the handlers keep references to a Candidate, which must not move when
  // the vector grows.
  std::vector<std::unique_ptr<Candidate>> cands;
  std::optional<std::size_t> winner;
  std::size_t finished = 0;
  // The loop outlives this call: every candidate is stopped and its aborted handlers run
  // while the locals they refer to still exist. Declared after them, so it runs first.
  struct Drain {
    asio::io_context& ioc;
    std::vector<std::unique_ptr<Candidate>>& cands;
    ~Drain() {
      for (auto& c : cands) {
        boost::system::error_code ignored;
        c->start.cancel();
        c->limit.cancel();
        // The winner's socket has already been released by take when this runs, so it is no longer
        // open and its connection is left alone.
        if (c->sock.is_open()) c->sock.close(ignored);
      }
      // A stopped loop would return from poll at once without running the aborted handlers. poll
      // itself does not wait for new events.
      ioc.restart();
      ioc.poll();
    }
  } drain{ioc, cands};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    cands.push_back(std::make_unique<Candidate>(ioc));
    Candidate& c = *cands.back();
    auto fail_one = [&] { ++finished; };
    // Start times are fixed up front: with a 200 ms stagger, targets 0, 1 and 2 start at 0, 200
    // and 400 ms. An early failure does not bring the next start forward.
    c.start.expires_after(plan.stagger * static_cast<long>(i));
    c.start.async_wait([&, i, fail_one](const boost::system::error_code& ec) {
      if (ec || winner) return fail_one();
      if (plan.on_attempt) plan.on_attempt(i, targets[i]);
      boost::system::error_code oec;
      c.sock.open(protocol_of(targets[i].ip.family), oec);
      if (oec) return fail_one();
      c.limit.expires_after(plan.connect_limit);
      // Only closes the socket. The aborted connect handler does the counting; counting here as
      // well would make finished reach the total too early.
      c.limit.async_wait([&c](const boost::system::error_code& lec) {
        if (!lec) c.sock.close();
      });
      c.sock.async_connect(to_endpoint(targets[i]), [&, i, fail_one](const boost::system::error_code& cec) {
        c.limit.cancel();
        // A connection that completes after the winner is counted as a loss, and Drain closes its
        // socket.
        if (cec || winner) return fail_one();
        winner = i;
      });
    });
  }
  auto st = detail::run_until(ioc, deadline, "directory TCP race", [&] { return winner || finished == targets.size(); });
  if (!st) return std::unexpected(std::move(st.error()));
  // The errors of single attempts are not kept, so this text is the same as for an empty target
  // list.
  if (!winner) return qv::fail("directory TCP candidates unavailable");
  // Every other candidate is abandoned at once (Drain stops it); the winner's socket leaves.
  cands[*winner]->limit.cancel();
  return take(cands[*winner]->sock, targets[*winner]);
}

qv::Result<Connected> restricted_tcp(const std::vector<SocketAddress>& resolved, const transport::Restriction& restriction,
                                     const RacePlan& plan, const transport::Deadline& deadline) {
  const auto start = std::chrono::steady_clock::now();
  // At least one of family and source must be set, since source is dereferenced when family is
  // absent.
  const IpFamily wanted = restriction.family ? *restriction.family : restriction.source->family;
  std::optional<Connected> won;
  std::size_t attempts = 0;
  for (const auto& target : resolved) {
    // Counts attempts made, not addresses seen: those of the other family are skipped without
    // using up the limit.
    if (attempts == kRestrictedAttempts) break;
    if (target.ip.family != wanted) continue;
    if (plan.on_attempt) plan.on_attempt(attempts, target);
    ++attempts;
    bool setup_failed = false;
    auto r = connect_one(target, restriction.source, plan.connect_limit, deadline, setup_failed);
    if (r) {
      won = std::move(*r);
      break;
    }
    // An attempt that merely exceeds connect_limit goes on to the next target; a local setup
    // failure, an interruption or the expired overall deadline would affect the others too, so it
    // ends the call.
    if (setup_failed || r.error().kind() == qv::IoKind::Interrupted || deadline.expired())
      return std::unexpected(std::move(r.error()));
  }
  if (!won) return qv::fail("directory unavailable over the UDP candidate IP family");
  startup_trace("tcp", start);
  if (restriction.source) {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    // The bind left the port to the kernel, so the address is read back from the connected socket
    // rather than taken from the restriction.
    if (::getsockname(won->fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
      return qv::fail_errno(errno, "read local address of directory socket");
    const auto local_addr = SocketAddress::from_sockaddr(local);
    const std::string line = "directory TCP source " + local_addr->ip.to_string() + " -> " + won->peer.to_string() + "\n";
    std::fputs(line.c_str(), stdout);
    // Flushed so that a reader of a piped stdout gets the line now, not when the buffer fills.
    std::fflush(stdout);
  }
  return std::move(*won);
}

qv::Result<Connected> sequential_tcp(const std::vector<SocketAddress>& resolved, const RacePlan& plan,
                                     const transport::Deadline& deadline) {
  std::optional<qv::Error> last;
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (plan.on_attempt) plan.on_attempt(i, resolved[i]);
    bool setup_failed = false;
    // Zero means no limit per attempt, so a single unresponsive address can use up the whole
    // deadline.
    auto r = connect_one(resolved[i], std::nullopt, std::chrono::milliseconds{0}, deadline, setup_failed);
    if (r) return r;
    // Interrupted and TimedOut end the walk and are returned unchanged; other errors, such as a
    // refused connection, move on to the next address.
    if (r.error().kind() == qv::IoKind::Interrupted || r.error().kind() == qv::IoKind::TimedOut)
      return std::unexpected(std::move(r.error()));
    last = std::move(r.error());
  }
  // The error of the last address tried is the one reported. The line after it is reached only
  // when resolved is empty.
  if (last) return std::unexpected(std::move(*last));
  return qv::fail("no address to connect to");
}

void startup_trace(std::string_view label, std::chrono::steady_clock::time_point start) {
  if (!trace_enabled()) return;
  // Whole milliseconds, rounded down: 12.9 ms is printed as 12ms.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  qv::stderr_line("startup trace: wss " + std::string(label) + " " + std::to_string(ms) + "ms");
}

}  // namespace qv_signal::wss
