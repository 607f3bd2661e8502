#include "testsupport/http_stand_in.hpp"

#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HttpStandIn::Impl {
  Handler handler;
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;

  std::mutex mu;
  std::condition_variable stopping_cv;
  // Guarded by mu
  bool stopping = false;
  std::vector<std::thread> connections;

  void start() {
    acceptor.open(tcp::v4());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    accept_thread = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      socket.set_option(tcp::no_delay(true), ec);
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  // Waits out a scripted delay; cut short when the server stops.
  void pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    stopping_cv.wait_for(lock, d, [this] { return stopping; });
  }

  template <class Stream>
  void exchange(Stream& stream) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    const auto& req = parser.get();
    StandInRequest in;
    in.method = std::string(req.method_string());
    in.target = std::string(req.target());
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      in.headers[name] = std::string(field.value());
    }
    in.body = req.body();
    StandInReply reply = handler(in);
    if (reply.delay.count() > 0) pause(reply.delay);
    if (reply.close_without_reply) return;
    http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    res.set(http::field::connection, "close");
    res.body() = reply.oversize ? std::string(reply.oversize, 'x') : std::move(reply.body);
    if (reply.chunked) res.chunked(true);
    else res.prepare_payload();
    http::write(stream, res, ec);
  }

  void serve(tcp::socket socket) {
    beast::error_code ec;
    if (!tls) {
      exchange(socket);
      socket.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    asio::ssl::stream<tcp::socket&> stream(socket, *tls);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;  // e.g. the client refused the certificate
    exchange(stream);
    stream.shutdown(ec);
  }

  ~Impl() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    stopping_cv.notify_all();
    // Wake the blocking accept with a connection of our own.
    beast::error_code ec;
    tcp::socket poke(io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (accept_thread.joinable()) accept_thread.join();
    for (auto& t : connections) t.join();
  }
};

HttpStandIn::HttpStandIn(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->start();
}

HttpStandIn::HttpStandIn(Handler handler, const CertKey& identity) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls.emplace(asio::ssl::context::tls_server);
  impl_->tls->use_certificate_chain(asio::buffer(identity.cert_pem));
  impl_->tls->use_private_key(asio::buffer(identity.key_pem), asio::ssl::context::pem);
  impl_->start();
}

HttpStandIn::~HttpStandIn() = default;

std::uint16_t HttpStandIn::port() const { return impl_->port; }

std::string HttpStandIn::origin() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

}  // namespace testsupport
