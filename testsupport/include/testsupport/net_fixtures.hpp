// TCP and UDP fixtures for connection timing on loopback, without root, netns or packet filters.
// Each owns its sockets and releases them when dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qv/fd.hpp"

namespace testsupport {

// A listener whose one-slot accept queue is already full: further connects hang (their
// SYNs are dropped), as on a dead network.
class BlackHole {
 public:
  explicit BlackHole(const std::string& ip = "127.0.0.1");
  std::uint16_t port() const { return port_; }

 private:
  qv::Fd listener_;
  qv::Fd filler_;
  std::uint16_t port_ = 0;
};

// A listener that takes every TCP connection and never sends a byte: a TLS or HTTP server
// stuck before its handshake or reply. Counts the connections that reached it.
class MuteListener {
 public:
  explicit MuteListener(const std::string& ip = "127.0.0.1");
  std::uint16_t port() const { return port_; }
  // Connections that arrived so far (accepted and kept open, still silent).
  std::size_t connections();

 private:
  qv::Fd listener_;
  std::vector<qv::Fd> accepted_;
  std::uint16_t port_ = 0;
};

// A UDP socket that answers nothing: a QUIC peer that never replies.
class MuteUdp {
 public:
  explicit MuteUdp(const std::string& ip = "127.0.0.1");
  std::uint16_t port() const { return port_; }
  // Datagrams that arrived so far.
  std::size_t datagrams();

 private:
  qv::Fd sock_;
  std::size_t datagrams_ = 0;
  std::uint16_t port_ = 0;
};

// A bound port where nothing listens: connects are refused at once. The port stays reserved
// while this lives.
class RefusedPort {
 public:
  explicit RefusedPort(const std::string& ip = "127.0.0.1");
  std::uint16_t port() const { return port_; }

 private:
  qv::Fd sock_;
  std::uint16_t port_ = 0;
};

}  // namespace testsupport
