#include "qv_signal/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <memory>

#include "qv/text.hpp"

namespace qv_signal::url {

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

qv::Error refused(std::string text, Fault fault) { return qv::Error(std::move(text), Refused{fault}); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return std::nullopt;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string escape_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : segment) {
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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// Path, query and fragment with the bytes a browser escapes in each escaped; with no
// control character left, they are the ones libcurl would refuse (a space) or pass on as
// they are. Escapes already written stay as they are.
std::string escaped_rest(std::string_view rest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  enum class Part { Path, Query, Fragment } in = Part::Path;
  std::string out;
  for (const char ch : rest) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '?' && in == Part::Path) in = Part::Query;
    if (ch == '#' && in != Part::Fragment) in = Part::Fragment;
    bool escape = c >= 0x80 || c == ' ' || c == '"' || c == '<' || c == '>';
    if (in == Part::Path) escape = escape || c == '`' || c == '{' || c == '}';
    if (in == Part::Query) escape = escape || c == '\'';
    if (in == Part::Fragment) escape = escape || c == '`';
    if (escape) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// Bytes no host name holds; a host that holds one after its escapes are decoded would be
// read as another host, or as no host, by the next reader.
constexpr std::string_view kNotInHost = " #%/:<>?@[\\]^|";

// The host as this reader returns it: escapes decoded, then, for the web schemes read as a
// browser reads them, UTS #46 nontransitional. An IPv6 literal is left to libcurl.
qv::Result<std::string> normal_host(std::string_view raw, bool browser) {
  std::string host = percent_decoded(raw);
  if (qv::text::has_ascii_control(host)) return std::unexpected(refused("invalid host name in the URL", Fault::BadHost));
  if (!qv::text::valid_utf8(host)) return std::unexpected(refused("the URL's host is not valid UTF-8", Fault::BadHost));
  const bool ascii = std::ranges::none_of(host, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (browser && (host != raw || !ascii)) {
    char* mapped = nullptr;
    const int rc = idn2_to_ascii_8z(host.c_str(), &mapped, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK)
      return std::unexpected(refused("invalid international host name: " + std::string(idn2_strerror(rc)), Fault::BadHost));
    host = mapped;
    idn2_free(mapped);
  }
  if (host.find_first_of(kNotInHost) != std::string::npos)
    return std::unexpected(refused("invalid host name in the URL", Fault::BadHost));
  return host;
}

struct Prepared {
  std::string text;
  std::optional<std::string> host;  // none for an IPv6 literal or a text without an authority
};

// `text` (whose scheme ends at `colon`) as libcurl is given it: the host in its normal form
// and path, query and fragment escaped. The parts are found where libcurl finds them: the
// authority runs from the slashes after the scheme to the first "/", "?" or "#", the host
// from its last "@" to its first ":". A web address with a backslash before its query is
// refused: a browser reads that backslash as a slash (and may end the host there), libcurl
// as a plain byte, so the two would read two hosts.
qv::Result<Prepared> prepared(std::string_view text, std::size_t colon, bool web, bool browser) {
  if (web && text.substr(0, text.find_first_of("?#")).find('\\') != std::string_view::npos)
    return std::unexpected(refused("URL has a backslash before its query", Fault::Malformed));
  std::size_t start = colon + 1;
  while (start < text.size() && text[start] == '/') ++start;
  if (start == colon + 1) return Prepared{std::string(text), std::nullopt};  // no authority: libcurl refuses it
  const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const std::string_view authority = text.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  const std::size_t host_start = at == std::string_view::npos ? start : start + at + 1;
  Prepared out{std::string(text.substr(0, host_start)), std::nullopt};
  if (host_start < end && text[host_start] == '[') {
    out.text += text.substr(host_start, end - host_start);
  } else {
    const std::size_t host_end = std::min(text.find(':', host_start), end);
    auto host = normal_host(text.substr(host_start, host_end - host_start), browser && web);
    if (!host) return std::unexpected(std::move(host.error()));
    out.text += *host;
    out.text += text.substr(host_end, end - host_end);
    out.host = std::move(*host);
  }
  out.text += escaped_rest(text.substr(end));
  return out;
}

}  // namespace

Fault fault_of(const qv::Error& error) {
  const auto* tag = error.find<Refused>();
  return tag ? tag->fault : Fault::Malformed;
}

qv::Result<Url> Url::parse(std::string_view text, const Options& options) {
  // libcurl reads a C string: a NUL would end the text it checks before the text's end.
  if (qv::text::has_ascii_control(text))
    return std::unexpected(refused("URL has characters that cannot go in a request", Fault::Malformed));
  // libcurl also takes a scheme that starts with a digit or a sign; a browser reads no
  // scheme there, and neither does this reader.
  const auto scheme = scheme_of(text);
  if (!scheme) return std::unexpected(refused("relative URL without a base", Fault::Malformed));
  auto ready = prepared(text, scheme->size(), web_scheme(*scheme), options.browser_host);
  if (!ready) return std::unexpected(std::move(ready.error()));
  std::unique_ptr<CURLU, UrlHandleDeleter> u(curl_url());
  if (!u) return qv::fail("out of memory");
  // Any scheme: the callers judge it, each with its own words.
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, ready->text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_NO_HOST) return std::unexpected(refused(curl_url_strerror(rc), Fault::NoHost));
  if (rc == CURLUE_BAD_PORT_NUMBER) return std::unexpected(refused(curl_url_strerror(rc), Fault::BadPort));
  if (rc != CURLUE_OK) return std::unexpected(refused(curl_url_strerror(rc), Fault::Malformed));
  Url url;
  url.scheme = qv::text::ascii_lower(part(u.get(), CURLUPART_SCHEME).value_or(""));
  auto host = part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(refused("URL has no host", Fault::NoHost));
  // What libcurl read is what was checked: its only change of a name is the normal form
  // of an IPv4 address ("127.1" is 127.0.0.1), which reads back as itself.
  if (ready->host && *host != *ready->host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host->c_str(), &v4) != 1)
      return std::unexpected(refused("URL's host was read in two ways", Fault::Malformed));
  }
  url.host = qv::text::ascii_lower(*host);
  url.user = part(u.get(), CURLUPART_USER);
  url.password = part(u.get(), CURLUPART_PASSWORD);
  if (auto port = part(u.get(), CURLUPART_PORT)) {
    const auto n = qv::text::parse_unsigned(*port, 65535);
    // Port 0 reaches no server: refused here rather than after a connection's time limit.
    if (!n || *n == 0) return std::unexpected(refused("URL has an invalid port", Fault::BadPort));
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

std::string Url::host_name() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool Url::loopback_ip() const {
  const std::string h = host_name();
  if (h.size() != host.size()) {
    in6_addr v6{};
    return inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  return inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

Url Url::join(std::string_view absolute_path) const {
  Url out = *this;
  out.path = std::string(absolute_path);
  out.query.reset();
  out.fragment.reset();
  return out;
}

Url Url::append(std::initializer_list<std::string_view> segments) const {
  Url out = *this;
  out.query.reset();
  out.fragment.reset();
  if (out.path.empty() || out.path.back() != '/') out.path += '/';
  bool first = true;
  for (const auto s : segments) {
    if (!first) out.path += '/';
    out.path += escape_segment(s);
    first = false;
  }
  return out;
}

std::optional<std::string> scheme_of(std::string_view text) {
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || !alpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon))
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  return qv::text::ascii_lower(text.substr(0, colon));
}

}  // namespace qv_signal::url
