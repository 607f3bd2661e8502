// All of the launcher's Beast WebSocket code. Callbacks rather than coroutines: cheaper to
// compile (Boost 1.74, g++ 12) and without the g++ 12 coroutine pitfalls.
// Implements: ws and wss, bearer header, message limit, control frames reported, close.
// Not implemented: compression, proxies, client certificates.
#include <utility>  // before Asio: its C++20 awaitable header needs std::exchange

#include "ws_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <deque>
#include <memory>
#include <mutex>
#include <variant>

#include "io_runner.hpp"
#include "qv_signal/url.hpp"
#include "wss_tcp.hpp"
#include "qv_net/test_routing.hpp"
#include "qv_net/tls_config.hpp"

namespace qv_signal::ws {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// How long close() waits for the peer's close message.
constexpr auto kCloseWait = 250ms;

qv::Error from_ec(const beast::error_code& ec, std::string_view what) {
  const int err = ec.category() == boost::system::system_category() ? ec.value() : 0;
  const qv::IoKind kind = ec == beast::error::timeout ? qv::IoKind::TimedOut : qv::io_kind_from_errno(err);
  return qv::Error(ec.message(), qv::IoError{kind, err}).context(std::string(what));
}

// A new store of the system roots and the routing table's test CA; none when the roots
// cannot be loaded. Loading the bundle costs ~30 ms of CPU, ten times the rest of a
// question on loopback, so client_context keeps the result.
X509_STORE* new_root_store(const std::string& extra_ca_pem) {
  X509_STORE* store = X509_STORE_new();
  if (!store || X509_STORE_set_default_paths(store) != 1) {
    X509_STORE_free(store);
    return nullptr;
  }
  if (!extra_ca_pem.empty()) {
    BIO* bio = BIO_new_mem_buf(extra_ca_pem.data(), static_cast<int>(extra_ca_pem.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();  // the end of the PEM text leaves a "no start line" entry
  }
  return store;
}

// One client TLS context for every wss connection of the process: OpenSSL 3 spends about
// as much CPU building a context (its cipher, group and signature tables) as on the rest
// of a question on loopback. Nothing changes a context once built, and SSL_new on a shared
// one is thread-safe; the name check is set on each connection instead. Rebuilt when the
// routing table's test CA changes; a connection keeps the one it started with alive.
std::shared_ptr<ssl::context> client_context(const std::string& extra_ca_pem) {
  static std::mutex mu;
  static std::shared_ptr<ssl::context> cached;  // Guarded by mu
  static std::string cached_extra;              // Guarded by mu
  std::lock_guard lock(mu);
  if (!cached || cached_extra != extra_ca_pem) {
    X509_STORE* roots = new_root_store(extra_ca_pem);
    if (!roots) return nullptr;
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_cert_store(ctx->native_handle(), roots);  // takes the store
    cached = std::move(ctx);
    cached_extra = extra_ca_pem;
  }
  return cached;
}

bool is_ip_literal(std::string_view host) { return qv_net::IpAddress::parse(host).has_value(); }

bool bearer_allowed(const Url& url) {
  if (url.tls) return true;
  auto ip = qv_net::IpAddress::parse(url.host);
  return ip && ip->is_loopback();
}

}  // namespace

struct Client::Impl {
  asio::io_context ioc;  // first: destroyed last, after every stream that uses it
  std::shared_ptr<ssl::context> ssl_ctx;  // before `ws`, which uses it
  std::variant<std::monostate, PlainWs, TlsWs> ws;
  qv::Secret authorization;  // "Bearer ...", cleared after the handshake

  beast::flat_buffer buffer;
  bool reading = false;
  bool read_done = false;
  beast::error_code read_ec;
  bool read_text = false;
  std::deque<Message> controls;

  // Completion state lives here, not in a call's frame: a step cut short by its deadline
  // completes later, on a later call's run of the loop.
  std::string write_data;
  bool writing = false;
  beast::error_code write_ec;
  bool closing = false;

  template <class F>
  decltype(auto) with_ws(F&& f) {
    if (auto* p = std::get_if<PlainWs>(&ws)) return f(*p);
    return f(std::get<TlsWs>(ws));
  }

  void install_control_callback() {
    with_ws([this](auto& s) {
      s.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::ping) controls.push_back(Message{Message::Kind::Ping, {}, {}});
        if (kind == websocket::frame_type::pong) controls.push_back(Message{Message::Kind::Pong, {}, {}});
      });
    });
  }
};

qv::Result<Url> parse_url(std::string_view text) {
  // The account requests and the inventory address read the same text with the same reader.
  auto parsed = url::Url::parse(text, {.browser_host = true});
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Url out;
  if (parsed->scheme == "wss") out.tls = true;
  else if (parsed->scheme != "ws") return qv::fail("URL scheme not supported: " + parsed->scheme);
  out.host = parsed->host_name();
  out.port = parsed->port.value_or(out.tls ? 443 : 80);
  out.authority = parsed->host;
  if (parsed->port) out.authority += ":" + std::to_string(*parsed->port);
  out.target = parsed->path;
  if (parsed->query) out.target += "?" + *parsed->query;
  return out;
}

qv::Status check_bearer(const qv::Secret& token) {
  for (const unsigned char c : token.bytes())
    if ((c < 32 && c != 9) || c == 127) return qv::fail("the saved device token has characters that cannot go in a header");
  return {};
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

qv::Result<std::unique_ptr<Client>> Client::connect(const Url& url, const ConnectOptions& options,
                                                    const transport::Deadline& deadline) {
  qv_net::ensure_crypto_provider();
  auto impl = std::make_unique<Impl>();
  if (options.bearer) {
    if (auto st = check_bearer(*options.bearer); !st) return std::unexpected(std::move(st.error()));
    if (bearer_allowed(url)) {
      impl->authorization.append("Bearer ");
      impl->authorization.append(options.bearer->view());
    }
  }
  const auto& r = options.restriction;
  if (r.family && r.source && r.source->family != *r.family)
    return qv::fail("directory source address does not match requested IP family");

  const auto connect_start = std::chrono::steady_clock::now();
  auto trace = [&](std::string_view label, std::chrono::steady_clock::time_point since) {
    if (options.trace) wss::startup_trace(label, since);
  };
  if (url.host.empty()) return qv::fail("directory URL has no host");

  const auto lookup_start = std::chrono::steady_clock::now();
  auto resolved = wss::lookup(url.host, url.port, options.tcp.resolver, deadline);
  if (!resolved) return std::unexpected(std::move(resolved.error()));

  qv::Result<wss::Connected> tcp_conn = qv::fail("no TCP connection");
  if (r.any()) {
    trace("dns", lookup_start);
    tcp_conn = wss::restricted_tcp(*resolved, r, options.tcp.race, deadline);
  } else if (options.plan == TcpPlan::Race) {
    const auto targets = wss::interleaved_targets(*resolved);
    trace("dns", lookup_start);
    const auto race_start = std::chrono::steady_clock::now();
    // On the connection's own loop: a second loop costs three descriptors and their calls.
    tcp_conn = wss::race_tcp_on(impl->ioc, targets, options.tcp.race, deadline);
    if (tcp_conn) trace("tcp-race", race_start);
  } else {
    tcp_conn = wss::sequential_tcp(*resolved, options.tcp.race, deadline);
  }
  if (!tcp_conn) return std::unexpected(std::move(tcp_conn.error()));

  tcp::socket sock(impl->ioc);
  beast::error_code ec;
  sock.assign(tcp_conn->peer.ip.family == qv_net::IpFamily::V4 ? tcp::v4() : tcp::v6(), tcp_conn->fd.release(), ec);
  if (ec) return std::unexpected(from_ec(ec, "adopt directory socket"));
  sock.set_option(tcp::no_delay(true), ec);
  if (ec) return std::unexpected(from_ec(ec, "set TCP_NODELAY"));

  const auto handshake_start = std::chrono::steady_clock::now();
  bool done = false;
  if (url.tls) {
    impl->ssl_ctx = client_context(qv_net::test_routing::extra_ca_pem());
    if (!impl->ssl_ctx) return qv::fail("load system root certificates");
    auto& tls = impl->ws.emplace<TlsWs>(beast::tcp_stream(std::move(sock)), *impl->ssl_ctx);
    tls.next_layer().set_verify_mode(ssl::verify_peer);
    // Certificates and server names carry no final dot: "quorvel.example." is checked as
    // "quorvel.example", as the HTTP client checks it.
    std::string tls_name = url.host;
    if (tls_name.ends_with('.')) tls_name.pop_back();
    tls.next_layer().set_verify_callback(ssl::host_name_verification(tls_name));
    if (!is_ip_literal(tls_name) && !SSL_set_tlsext_host_name(tls.next_layer().native_handle(), tls_name.c_str()))
      return qv::fail("set TLS server name");
    tls.next_layer().async_handshake(ssl::stream_base::client, [&](const beast::error_code& hec) {
      ec = hec;
      done = true;
    });
    if (auto st = detail::run_until(impl->ioc, deadline, "TLS handshake", [&] { return done; }); !st)
      return std::unexpected(std::move(st.error()));
    if (ec) return std::unexpected(from_ec(ec, "TLS handshake with " + url.host));
  } else {
    impl->ws.emplace<PlainWs>(beast::tcp_stream(std::move(sock)));
  }

  websocket::response_type response;
  done = false;
  impl->with_ws([&](auto& s) {
    // Deadlines come from the caller's Deadline; the stream's own timers stay off.
    s.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
    s.set_option(websocket::stream_base::decorator([a = &impl->authorization](websocket::request_type& req) {
      if (!a->empty()) req.set(http::field::authorization, beast::string_view(a->view().data(), a->view().size()));
    }));
    if (options.read_message_max) s.read_message_max(options.read_message_max);
    s.async_handshake(response, url.authority, url.target, [&](const beast::error_code& hec) {
      ec = hec;
      done = true;
    });
  });
  auto st = detail::run_until(impl->ioc, deadline, "WebSocket handshake", [&] { return done; });
  impl->authorization.clear();
  if (!st) return std::unexpected(std::move(st.error()));
  if (ec == websocket::error::upgrade_declined) {
    // Only on upgrade_declined does the response hold the directory's answer (after other
    // failures it still says 200, its default).
    wss::HandshakeRefused refused{response.result_int(), {}};
    for (const auto& field : response) refused.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    const std::string text =
        "HTTP error: " + std::to_string(refused.status) + " " + std::string(response.reason());
    return std::unexpected(qv::Error(text, std::move(refused)).context("WebSocket handshake with " + url.host));
  }
  if (ec) return std::unexpected(from_ec(ec, "WebSocket handshake with " + url.host));
  impl->install_control_callback();
  trace("tls-websocket", handshake_start);
  trace("connect-total", connect_start);
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

qv::Status Client::send_text(std::string_view text, const transport::Deadline& deadline) {
  Impl& m = *impl_;
  if (m.writing) return qv::fail("an earlier send did not finish");
  // Beast needs the bytes until the write completes.
  m.write_data.assign(text);
  m.writing = true;
  m.with_ws([&m](auto& s) {
    s.text(true);
    s.async_write(asio::buffer(m.write_data), [&m](const beast::error_code& ec, std::size_t) {
      m.write_ec = ec;
      m.writing = false;
    });
  });
  if (auto st = detail::run_until(m.ioc, deadline, "WebSocket send", [&m] { return !m.writing; }); !st)
    return std::unexpected(std::move(st.error()));
  if (m.write_ec) return std::unexpected(from_ec(m.write_ec, "send WebSocket message"));
  return {};
}

qv::Result<Message> Client::read(const transport::Deadline& deadline) {
  Impl& m = *impl_;
  auto pop_control = [&m] {
    Message msg = std::move(m.controls.front());
    m.controls.pop_front();
    return msg;
  };
  if (!m.controls.empty()) return pop_control();
  if (!m.reading) {
    m.reading = true;
    m.read_done = false;
    m.with_ws([&m](auto& s) {
      s.async_read(m.buffer, [&m, &s](const beast::error_code& ec, std::size_t) {
        m.read_ec = ec;
        m.read_text = s.got_text();
        m.read_done = true;
      });
    });
  }
  auto st = detail::run_until(m.ioc, deadline, "WebSocket read", [&m] { return m.read_done || !m.controls.empty(); });
  if (!st) return std::unexpected(std::move(st.error()));
  if (!m.read_done) return pop_control();
  m.reading = false;
  if (m.read_ec == websocket::error::closed) {
    Message msg{Message::Kind::Closed, {}, {}};
    m.with_ws([&msg](auto& s) {
      const auto code = static_cast<std::uint16_t>(s.reason().code);
      if (code != 0 && code != static_cast<std::uint16_t>(websocket::close_code::none)) msg.close_code = code;
    });
    return msg;
  }
  if (m.read_ec) return std::unexpected(from_ec(m.read_ec, "read WebSocket message"));
  Message msg{m.read_text ? Message::Kind::Text : Message::Kind::Binary, beast::buffers_to_string(m.buffer.data()), {}};
  m.buffer.consume(m.buffer.size());
  return msg;
}

void Client::close(const transport::Deadline& deadline) {
  Impl& m = *impl_;
  if (m.closing) return;
  const bool open = m.with_ws([](auto& s) { return s.is_open(); });
  if (!open) return;
  m.closing = true;
  m.with_ws([&m](auto& s) {
    s.async_close(websocket::close_code::normal, [&m](const beast::error_code&) { m.closing = false; });
  });
  (void)detail::run_until(m.ioc, deadline.sooner(kCloseWait), "WebSocket close", [&m] { return !m.closing; });
}

}  // namespace qv_signal::ws
