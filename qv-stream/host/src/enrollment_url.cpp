/*
 * Splits URL text into parts with libcurl's URL parser and puts them back together on request.
 * Parsing lower-cases the scheme and host and drops a default port, so spellings that differ only
 * there yield the same parts. The path builders work on copies that lose the query and fragment
 * but keep scheme, credentials, host and port.
 */
#include "qv_stream/enrollment_url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "qv/text.hpp"

namespace qv_stream::enrollment_url {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// libcurl allocates the returned string, so it is copied and freed here. A part the URL lacks and
// a failed lookup both give nullopt.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string escape_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : segment) {
    // Without the cast, a byte above 0x7F could be negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}

}  // namespace

qv::Result<Url> Url::parse(std::string_view text) {
  std::unique_ptr<CURLU, UrlHandleDeleter> u(curl_url());
  if (!u) return qv::fail("out of memory");
  const std::string owned(text);
  // The flag admits schemes libcurl does not support, so a successful parse does not imply http or
  // https.
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return qv::fail(curl_url_strerror(rc));
  Url url;
  url.scheme = qv::text::ascii_lower(part(u.get(), CURLUPART_SCHEME).value_or(""));
  auto host = part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return qv::fail("URL has no host");
  url.host = qv::text::ascii_lower(*host);
  url.user = part(u.get(), CURLUPART_USER);
  url.password = part(u.get(), CURLUPART_PASSWORD);
  if (auto port = part(u.get(), CURLUPART_PORT)) {
    const auto n = qv::text::parse_unsigned(*port, 65535);
    if (!n) return qv::fail("URL has an invalid port");
    // https with 443 stores no port, http with 443 keeps it; other schemes have no default, so an
    // explicit port always stays.
    if (default_port(url.scheme) != static_cast<std::uint16_t>(*n)) url.port = static_cast<std::uint16_t>(*n);
  }
  url.path = part(u.get(), CURLUPART_PATH).value_or("/");
  if (url.path.empty()) url.path = "/";
  url.query = part(u.get(), CURLUPART_QUERY);
  url.fragment = part(u.get(), CURLUPART_FRAGMENT);
  return url;
}

std::string Url::text() const {
  std::string out = scheme + "://";
  if (user || password) {
    out += user.value_or("");
    if (password) out += ":" + *password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

bool Url::loopback_ip() const {
  std::string h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    in6_addr v6{};
    return inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

Url Url::join(std::string_view absolute_path) const {
  Url out = *this;
  // Inserted as given, without escaping, unlike the segments of append.
  out.path = std::string(absolute_path);
  out.query.reset();
  out.fragment.reset();
  return out;
}

Url Url::append(std::initializer_list<std::string_view> segments) const {
  Url out = *this;
  out.query.reset();
  out.fragment.reset();
  // Path "/api" with segments "a b" and "c/d" becomes "/api/a%20b/c%2Fd".
  if (out.path.empty() || out.path.back() != '/') out.path += '/';
  bool first = true;
  for (const auto s : segments) {
    if (!first) out.path += '/';
    out.path += escape_segment(s);
    first = false;
  }
  return out;
}

}  // namespace qv_stream::enrollment_url
