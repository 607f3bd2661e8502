// IP addresses and socket addresses as plain values, read from and written as text the way
// the directory and the settings write them ("1.2.3.4", "::1", "1.2.3.4:5", "[::1]:5").
// Literals only: nothing here resolves a name. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"

struct sockaddr_storage;

namespace qv_net {

enum class IpFamily { V4, V6 };

struct IpAddress {
  IpFamily family = IpFamily::V4;
  std::array<std::uint8_t, 16> bytes{};  // V4 uses the first 4

  // A bare literal; no brackets, no zone.
  static std::optional<IpAddress> parse(std::string_view text);
  std::string to_string() const;
  bool is_loopback() const;
  bool operator==(const IpAddress&) const = default;
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  // "a.b.c.d:port" or "[v6]:port"; "invalid socket address syntax" otherwise.
  static qv::Result<SocketAddress> parse(std::string_view text);
  std::string to_string() const;
  // Fills `out`, returns the length to pass with it.
  unsigned to_sockaddr(sockaddr_storage& out) const;
  static std::optional<SocketAddress> from_sockaddr(const sockaddr_storage& in);
  bool operator==(const SocketAddress&) const = default;
};

}  // namespace qv_net
