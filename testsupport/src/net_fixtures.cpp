/*
 * Opens sockets that leave a client without an answer: a TCP port with a full queue, one that
 * connects but stays silent, a silent UDP port, and a TCP port that does not listen. Each
 * constructor binds through bind_any_port and keeps the descriptor and the port that the kernel
 * chose.
 */
#include "testsupport/net_fixtures.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

struct Bound {
  qv::Fd fd;
  sockaddr_storage addr{};
  socklen_t len = 0;
  std::uint16_t port = 0;
};

Bound bind_any_port(const std::string& ip, int type = SOCK_STREAM) {
  Bound b;
  const bool v6 = ip.find(':') != std::string::npos;
  b.fd = qv::Fd(::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0));
  if (!b.fd) throw std::runtime_error("socket");
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&b.addr);
    a->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
    b.len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&b.addr);
    a->sin_family = AF_INET;
    ::inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
    b.len = sizeof *a;
  }
  // The port is still zero here, which makes the kernel pick a free one; getsockname then reads it
  // back.
  if (::bind(b.fd.get(), reinterpret_cast<sockaddr*>(&b.addr), b.len) != 0) throw std::runtime_error("bind");
  socklen_t len = b.len;
  ::getsockname(b.fd.get(), reinterpret_cast<sockaddr*>(&b.addr), &len);
  b.port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&b.addr)->sin6_port : reinterpret_cast<sockaddr_in*>(&b.addr)->sin_port);
  return b;
}

}  // namespace

BlackHole::BlackHole(const std::string& ip) {
  Bound b = bind_any_port(ip);
  if (::listen(b.fd.get(), 0) != 0) throw std::runtime_error("listen");
  port_ = b.port;
  listener_ = std::move(b.fd);
  // Backlog 0 still queues one connection; this one fills the queue and is never accepted.
  filler_ = qv::Fd(::socket(b.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(filler_.get(), reinterpret_cast<sockaddr*>(&b.addr), b.len) != 0) throw std::runtime_error("fill");
}

MuteListener::MuteListener(const std::string& ip) {
  Bound b = bind_any_port(ip);
  // The kernel completes each TCP handshake from the backlog; accept() only counts them.
  if (::listen(b.fd.get(), 64) != 0) throw std::runtime_error("listen");
  // Counting must never wait for a connection that does not come.
  if (::fcntl(b.fd.get(), F_SETFL, O_NONBLOCK) != 0) throw std::runtime_error("fcntl");
  port_ = b.port;
  listener_ = std::move(b.fd);
}

std::size_t MuteListener::connections() {
  // Takes the connections waiting now and stops at the first failed accept, normally an empty
  // queue. The descriptors stay open, so clients see silence rather than a close, and the result
  // is a running total.
  for (;;) {
    qv::Fd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) break;
    accepted_.push_back(std::move(conn));
  }
  return accepted_.size();
}

MuteUdp::MuteUdp(const std::string& ip) {
  Bound b = bind_any_port(ip, SOCK_DGRAM);
  port_ = b.port;
  sock_ = std::move(b.fd);
}

std::size_t MuteUdp::datagrams() {
  char buf[2048];
  while (::recv(sock_.get(), buf, sizeof buf, MSG_DONTWAIT) >= 0) ++datagrams_;
  return datagrams_;
}

// Without listen() the kernel refuses connections, and holding the bound socket keeps the port
// from being given to others.
RefusedPort::RefusedPort(const std::string& ip) {
  Bound b = bind_any_port(ip);
  port_ = b.port;
  sock_ = std::move(b.fd);
}

}  // namespace testsupport
