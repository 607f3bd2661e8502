#include "qv_stream/mac_session_service_origin.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qv_stream::mac_session_service {

namespace {

constexpr std::string_view kScheme = "https://";
constexpr unsigned kDefaultPort = 443;
constexpr unsigned long kMaxPort = 65535;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Decimal text as the serialiser writes a number: digits, no leading zero.
bool canonical_decimal(std::string_view s, unsigned long max) {
  if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), is_digit)) return false;
  if (s.size() > 1 && s.front() == '0') return false;
  return std::stoul(std::string(s)) <= max;
}

// ASCII the host parser keeps as it is: lower-case letters, digits, and the symbols
// that are neither forbidden domain code points nor changed by IDNA mapping.
bool domain_char(char c) {
  if ((c >= 'a' && c <= 'z') || is_digit(c)) return true;
  constexpr std::string_view kKept = "-._!\"$&'()*+,;=`{}~";
  return kKept.find(c) != std::string_view::npos;
}

std::vector<std::string_view> labels_of(std::string_view host) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    out.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// The parser's "ends in a number" test, which sends a host to the IPv4 parser.
bool ends_in_number(std::vector<std::string_view> labels) {
  if (labels.back().empty()) {
    if (labels.size() == 1) return false;
    labels.pop_back();
  }
  const std::string_view last = labels.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return (last.starts_with("0x") || last.starts_with("0X")) && std::all_of(last.begin() + 2, last.end(), is_hex);
}

bool canonical_domain_or_ipv4(std::string_view host) {
  if (host.empty() || !std::all_of(host.begin(), host.end(), domain_char)) return false;
  const auto labels = labels_of(host);
  if (ends_in_number(labels)) {
    // Serialised IPv4 is four dotted decimals.
    return labels.size() == 4 &&
           std::all_of(labels.begin(), labels.end(), [](std::string_view l) { return canonical_decimal(l, 255); });
  }
  return std::none_of(labels.begin(), labels.end(), [](std::string_view l) { return l.starts_with("xn--"); });
}

// The serialiser's IPv6 text: lower-case pieces without leading zeros, the first
// longest run of two or more zero pieces compressed, no embedded IPv4.
std::string serialise_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", pieces[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out;
}

bool canonical_ipv6(std::string_view inner) {
  if (inner.empty() || inner.size() > 45) return false;
  in6_addr addr{};
  if (::inet_pton(AF_INET6, std::string(inner).c_str(), &addr) != 1) return false;
  std::array<std::uint16_t, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>(addr.s6_addr[2 * i] << 8 | addr.s6_addr[2 * i + 1]);
  return serialise_ipv6(pieces) == inner;
}

}  // namespace

bool canonical_https_origin(std::string_view text) {
  if (!text.starts_with(kScheme) || !text.ends_with('/')) return false;
  const std::string_view authority = text.substr(kScheme.size(), text.size() - kScheme.size() - 1);

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      has_port = true;
      port = rest.substr(1);
    }
    if (!canonical_ipv6(host.substr(1, host.size() - 2))) return false;
  } else {
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      has_port = true;
      port = authority.substr(colon + 1);
    }
    if (!canonical_domain_or_ipv4(host)) return false;
  }
  // An empty port is dropped and the default one omitted when serialised.
  if (has_port && (!canonical_decimal(port, kMaxPort) || std::stoul(std::string(port)) == kDefaultPort)) return false;
  return true;
}

}  // namespace qv_stream::mac_session_service
