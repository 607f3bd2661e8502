// The one Beast file of testsupport: a synchronous HTTP(S)/WS(S) stand-in server.
#include <utility>  // before Asio: its C++20 awaitable header needs std::exchange

#include "testsupport/standin_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <atomic>
#include <stdexcept>
#include <strings.h>
#include <thread>

namespace testsupport {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// One method and path. A handler, when set, wins over the replies; next counts the replies handed
// out and may run past the end of the list.
struct HttpRoute {
  std::vector<HttpReply> replies;
  std::size_t next = 0;
  StandInServer::Handler handler;
};

std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

}  // namespace

// State shared by the accept thread, one worker thread per connection and the test's own calls. cv
// is signalled when a request is captured, a record changes or the server stops.
struct StandInServer::Impl {
  asio::io_context ioc;
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  std::thread accept_thread;
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Guarded by mu
  std::map<std::pair<std::string, std::string>, HttpRoute> http_routes;
  struct WsRoute {
    std::vector<WsScript> scripts;
    std::size_t next = 0;
  };
  std::map<std::string, WsRoute> ws_routes;
  Handler fallback;
  std::vector<Captured> captured;
  // Grows in step with captured, so one index serves both. An entry for a plain HTTP request stays
  // false.
  std::vector<bool> ws_done;
  std::vector<int> open_fds;
  std::vector<std::thread> workers;
  // Workers that have ended, joined at the next accept: a server that lives through
  // thousands of connections (a benchmark) would otherwise keep every thread's stack.
  std::vector<std::thread::id> ended;
  std::size_t accepted = 0;

  // Call with mu held. A worker adds its id to ended in its last locked section, so once this
  // thread owns mu the worker no longer needs it and join cannot deadlock.
  void join_ended() {
    for (const auto id : ended) {
      auto it = std::find_if(workers.begin(), workers.end(), [id](const std::thread& t) { return t.get_id() == id; });
      if (it == workers.end()) continue;
      it->join();
      workers.erase(it);
    }
    ended.clear();
  }

  // Returns the index that update and wait_ws_done use. An index stays valid as captured grows,
  // whereas push_back can move the elements and leave a reference dangling.
  std::size_t capture(Captured c) {
    std::lock_guard lock(mu);
    captured.push_back(std::move(c));
    ws_done.push_back(false);
    cv.notify_all();
    return captured.size() - 1;
  }
  template <class F>
  void update(std::size_t index, F f) {
    std::lock_guard lock(mu);
    f(captured[index]);
    cv.notify_all();
  }

  // Picks the reply under mu but runs a handler after releasing it, so a handler may itself call
  // requests() or on_http(), and a slow one does not block other connections. Several workers can
  // be inside the same handler at once.
  HttpReply reply_for(const Captured& c) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      auto it = http_routes.find({c.method, path_of(c.target)});
      if (it == http_routes.end() && !fallback) return HttpReply{.status = 404};
      if (it == http_routes.end()) {
        handler = fallback;
      } else if (HttpRoute& route = it->second; route.handler) {
        handler = route.handler;
      } else {
        // The last reply repeats: with two replies, four requests get indexes 0, 1, 1, 1.
        HttpReply r = route.replies[std::min(route.next, route.replies.size() - 1)];
        ++route.next;
        return r;
      }
    }
    return handler(c);
  }

  template <class Stream>
  void serve(Stream stream);
  template <class Stream>
  void serve_websocket(Stream stream, http::request<http::string_body> req, std::size_t index);
  void accept_loop();
};

// Handles one connection, request by request, until a read or write fails, keep-alive ends or a
// reply asks for a break. Returning is what ends the connection, since the worker then shuts the
// socket down.
template <class Stream>
void StandInServer::Impl::serve(Stream stream) {
  // Lives across requests because a read can take in bytes of the next one.
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    http::request<http::string_body> req;
    http::read(stream, buffer, req, ec);
    if (ec) return;
    Captured c;
    c.at = std::chrono::steady_clock::now();
    c.method = std::string(req.method_string());
    c.target = std::string(req.target());
    for (const auto& f : req) c.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    c.body = req.body();
    if (websocket::is_upgrade(req)) {
      c.websocket = true;
      const std::size_t index = capture(c);
      serve_websocket(std::move(stream), std::move(req), index);
      return;
    }
    capture(c);
    HttpReply reply = reply_for(c);
    if (reply.delay.count() > 0) {
      // Cut short when the server stops, so a long scripted delay never holds up a test.
      std::unique_lock lock(mu);
      cv.wait_for(lock, reply.delay, [this] { return stopping.load(); });
    }
    if (reply.close_without_reply) return;
    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    bool typed = false;
    for (const auto& [k, v] : reply.headers) {
      res.set(k, v);
      typed = typed || strcasecmp(k.c_str(), "content-type") == 0;
    }
    if (!typed) res.set(http::field::content_type, "application/json");
    res.body() = reply.oversize ? std::string(reply.oversize, 'x') : reply.body;
    res.keep_alive(req.keep_alive());
    if (reply.chunked) res.chunked(true);
    else res.prepare_payload();
    // Without chunked, the headers still announce the whole body: for 10 bytes Content-Length says
    // 10, 5 are sent and the connection ends, so the client sees a truncated message. It is put
    // together by hand because http::write would send everything.
    if (reply.cut_short) {
      std::ostringstream head;
      head << res.base();
      const std::string part = head.str() + res.body().substr(0, res.body().size() / 2);
      boost::asio::write(stream, boost::asio::buffer(part), ec);
      return;
    }
    http::write(stream, res, ec);
    if (ec || !req.keep_alive()) return;
  }
}

// Plays one script on a connection whose upgrade request is already captured at index. Each way
// out marks ws_done[index], and the script is copied so that the steps run without holding mu.
template <class Stream>
void StandInServer::Impl::serve_websocket(Stream stream, http::request<http::string_body> req, std::size_t index) {
  WsScript script;
  {
    std::lock_guard lock(mu);
    auto it = ws_routes.find(path_of(std::string_view(req.target().data(), req.target().size())));
    if (it == ws_routes.end()) {
      script.refuse_status = 404;
    } else {
      WsRoute& route = it->second;
      script = route.scripts[std::min(route.next, route.scripts.size() - 1)];
      ++route.next;
    }
  }
  beast::error_code ec;
  if (script.refuse_status) {
    http::response<http::string_body> res{static_cast<http::status>(script.refuse_status), req.version()};
    res.keep_alive(false);
    res.prepare_payload();
    http::write(stream, res, ec);
    std::lock_guard lock(mu);
    ws_done[index] = true;
    cv.notify_all();
    return;
  }
  websocket::stream<Stream> ws(std::move(stream));
  ws.accept(req, ec);
  // ec is captured by reference, so this sees the error that ended the session. A read ended by
  // the client's close frame gives error::closed and so a code to record; a dropped connection
  // leaves client_close_code as it was.
  auto record_end = [&] {
    std::lock_guard lock(mu);
    if (ec == websocket::error::closed) captured[index].client_close_code = static_cast<std::uint16_t>(ws.reason().code);
    ws_done[index] = true;
    cv.notify_all();
  };
  if (ec) return record_end();
  beast::flat_buffer buffer;
  for (const WsStep& step : script.steps) {
    switch (step.kind) {
      case WsStep::Kind::Send:
      case WsStep::Kind::SendBinary:
        ws.text(step.kind == WsStep::Kind::Send);
        ws.write(asio::buffer(step.data), ec);
        break;
      case WsStep::Kind::Receive:
        ws.read(buffer, ec);
        if (!ec) {
          std::string msg = beast::buffers_to_string(buffer.data());
          // read appends to the buffer, so without this the next message would begin with the old
          // one.
          buffer.consume(buffer.size());
          update(index, [&](Captured& c) { c.ws_received.push_back(std::move(msg)); });
        }
        break;
      case WsStep::Kind::Close:
        ws.close(websocket::close_reason(step.code), ec);
        return record_end();
      case WsStep::Kind::Drop:
        // The TCP connection ends without a close frame. shutdown is needed since close alone
        // would only release this descriptor, and the worker's duplicate would keep the connection
        // open.
        beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws).close(ec);
        return record_end();
      case WsStep::Kind::Sleep:
        std::this_thread::sleep_for(step.delay);
        break;
      case WsStep::Kind::Gate:
        step.gate.wait_for(step.delay);
        break;
      case WsStep::Kind::Ping:
        ws.ping({}, ec);
        break;
    }
    if (ec) return record_end();
  }
  // The script is done but the session stays open: reading on records later messages and lets
  // Beast answer pings and the client's close frame.
  for (;;) {
    ws.read(buffer, ec);
    if (ec) return record_end();
    std::string msg = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    update(index, [&](Captured& c) { c.ws_received.push_back(std::move(msg)); });
  }
}

void StandInServer::Impl::accept_loop() {
  for (;;) {
    beast::error_code ec;
    tcp::socket sock(ioc);
    acceptor.accept(sock, ec);
    // Tested before ec because the destructor's shutdown makes accept fail, and continue would
    // then loop for ever.
    if (stopping) return;
    if (ec) continue;
    sock.set_option(tcp::no_delay(true), ec);
    // A second descriptor of the socket lets the destructor wake a blocked read, and ends the
    // connection (FIN) when the worker is done, without ever touching a reused number.
    const int handle = ::fcntl(sock.native_handle(), F_DUPFD_CLOEXEC, 0);
    std::lock_guard lock(mu);
    join_ended();
    ++accepted;
    open_fds.push_back(handle);
    workers.emplace_back([this, handle, s = std::move(sock)]() mutable {
      if (tls) {
        beast::ssl_stream<tcp::socket> stream(std::move(s), *tls);
        beast::error_code hec;
        stream.handshake(ssl::stream_base::server, hec);
        if (!hec) serve(std::move(stream));
      } else {
        serve(std::move(s));
      }
      std::lock_guard done_lock(mu);
      ::shutdown(handle, SHUT_RDWR);
      ::close(handle);
      std::erase(open_fds, handle);
      ended.push_back(std::this_thread::get_id());
    });
  }
}

// Returns the first match, ignoring case. Comparing the sizes first keeps "content" from matching
// "content-type"; strncasecmp is used because a string_view need not end in a null byte.
std::optional<std::string> Captured::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) return v;
  return std::nullopt;
}

StandInServer::StandInServer(Options options) : impl_(std::make_unique<Impl>()), tls_(options.tls), host_(options.bind) {
  if (options.tls) {
    cert_ = options.identity ? *options.identity
            : options.ca     ? options.ca->issue(options.leaf)
                             : self_signed(options.leaf);
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(cert_.cert_pem));
    impl_->tls->use_private_key(asio::buffer(cert_.key_pem), ssl::context::pem);
  }
  const auto address = asio::ip::make_address(options.bind);
  // Port 0 lets the system choose a free port, which local_endpoint then reports for url().
  tcp::endpoint ep(address, 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

StandInServer::~StandInServer() {
  {
    // Without the lock, a worker in serve could test stopping, find it false, and miss the notify
    // before it starts to wait.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  // Wakes the blocked accept and every blocked read; the threads then see `stopping` or an error.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // Joined first so that no worker can be added after open_fds is walked below.
  impl_->accept_thread.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    workers = std::move(impl_->workers);
  }
  // Joined without mu, which each worker takes once more before it ends.
  for (auto& t : workers) t.join();
}

// A host with a colon is an IPv6 address and gets brackets, so that its colons are not taken for
// the port's. path is appended unchanged and must bring its own slash.
std::string StandInServer::url(std::string_view path) const {
  const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + std::string(path);
}

std::string StandInServer::ws_url(std::string_view path) const {
  const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return std::string(tls_ ? "wss://" : "ws://") + host + ":" + std::to_string(port_) + std::string(path);
}

void StandInServer::on_http(std::string method, std::string path, std::vector<HttpReply> replies) {
  // reply_for takes replies.size() - 1, which would wrap round for an empty list.
  if (replies.empty()) throw std::invalid_argument("on_http needs at least one reply");
  std::lock_guard lock(impl_->mu);
  // Replaces an earlier route for the same pair and restarts its turn at 0. Requests are looked up
  // without their query, so a path registered with a '?' is never found.
  impl_->http_routes[{std::move(method), std::move(path)}] = HttpRoute{std::move(replies), 0, {}};
}

void StandInServer::on_http(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->http_routes[{std::move(method), std::move(path)}] = HttpRoute{{}, 0, std::move(handler)};
}

void StandInServer::on_any_http(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

void StandInServer::on_websocket(std::string path, WsScript script) {
  on_websocket_in_turn(std::move(path), {std::move(script)});
}

void StandInServer::on_websocket_in_turn(std::string path, std::vector<WsScript> scripts) {
  if (scripts.empty()) throw std::invalid_argument("on_websocket_in_turn needs at least one script");
  std::lock_guard lock(impl_->mu);
  impl_->ws_routes[std::move(path)] = Impl::WsRoute{std::move(scripts), 0};
}

std::vector<Captured> StandInServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->captured;
}

// Counts TCP connections, not requests: three requests on one kept-alive connection count once.
std::size_t StandInServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

bool StandInServer::wait_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->captured.size() >= n; });
}

// index is the position in requests(). One that is not captured yet is waited for; that of a plain
// HTTP request waits out the limit.
bool StandInServer::wait_ws_done(std::size_t index, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, limit, [&] { return index < impl_->ws_done.size() && impl_->ws_done[index]; });
}

}  // namespace testsupport
