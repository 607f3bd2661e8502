/*
 * Converts IP addresses and ports between text, an internal byte form and the kernel's sockaddr
 * structures. Socket address parsing splits host from port, then relies on the address parser to
 * settle the family. Address bytes stay in network order throughout, while the port is held in
 * host order and swapped only at the sockaddr boundary.
 */
#include "qv_net/socket_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

namespace qv_net {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton needs a terminated string, which a string_view does not guarantee.
  const std::string s(text);
  IpAddress a;
  if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.family = IpFamily::V4;
    return a;
  }
  if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.family = IpFamily::V6;
    return a;
  }
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family == IpFamily::V4 ? AF_INET : AF_INET6, bytes.data(), buf, sizeof buf);
  return buf;
}

bool IpAddress::is_loopback() const {
  if (family == IpFamily::V4) return bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == kV6Loopback;
}

qv::Result<SocketAddress> SocketAddress::parse(std::string_view text) {
  const auto bad = [] { return qv::fail("invalid socket address syntax"); };
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return bad();
    // For "[::1]:443" close is 4, so the host is the 3 characters "::1" and the port starts at
    // index 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad();
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  auto ip = IpAddress::parse(host);
  if (!ip || (ip->family == IpFamily::V6) != text.starts_with('[')) return bad();
  std::uint16_t p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // The whole port text must be consumed, so "80x" fails, and 65536 fails as out of range for 16
  // bits. Port 0 is accepted.
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size()) return bad();
  return SocketAddress{*ip, p};
}

std::string SocketAddress::to_string() const {
  const std::string host = ip.to_string();
  // IPv6 hosts get brackets so that the result can be read back by parse.
  return (ip.family == IpFamily::V6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Returns the length of the structure actually filled in, which is what socket calls expect beside
// the pointer.
unsigned SocketAddress::to_sockaddr(sockaddr_storage& out) const {
  // Clears the padding as well as the IPv6 flow info and scope id, which are not set below.
  std::memset(&out, 0, sizeof out);
  if (ip.family == IpFamily::V4) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&out);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    std::memcpy(&sin->sin_addr, ip.bytes.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(port);
  std::memcpy(&sin6->sin6_addr, ip.bytes.data(), 16);
  return sizeof(sockaddr_in6);
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr_storage& in) {
  SocketAddress a;
  if (in.ss_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&in);
    a.ip.family = IpFamily::V4;
    std::memcpy(a.ip.bytes.data(), &sin->sin_addr, 4);
    a.port = ntohs(sin->sin_port);
    return a;
  }
  if (in.ss_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&in);
    a.ip.family = IpFamily::V6;
    std::memcpy(a.ip.bytes.data(), &sin6->sin6_addr, 16);
    a.port = ntohs(sin6->sin6_port);
    return a;
  }
  // Families other than IPv4 and IPv6, such as Unix sockets, have no representation here.
  return std::nullopt;
}

}  // namespace qv_net
