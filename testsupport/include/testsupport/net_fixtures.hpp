// TCP fixtures for connection timing on loopback, without root, netns or packet filters.
// Each owns its sockets and releases them when dropped.
#pragma once

#include <cstdint>
#include <string>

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
