#include "qv_signal/inventory.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "qv/json.hpp"
#include "qv_signal/quic.hpp"
#include "qv_signal/wss.hpp"

namespace qv_signal::inventory {

namespace {

// ---- URL reading ----
// The parts of a URL endpoint() looks at, read the way WHATWG URL parsers read them for the
// schemes that matter here (http, https, ws, wss). International domain names are refused
// rather than converted.

struct Url {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::string host;  // serialised: lower case, IPv4 dotted, IPv6 bracketed
  std::optional<std::uint16_t> port;
  std::string path;
  bool has_query = false;
  bool has_fragment = false;
};

constexpr std::string_view kForbiddenHostBytes = " #%/:<>?@[\\]^|";

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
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

// A domain whose last label is a number is an IPv4 address in any of the forms inet_aton
// reads ("127.1", "0x7f.0.0.1"), written back dotted.
qv::Result<std::string> special_host(std::string_view raw) {
  if (raw.empty()) return qv::fail("empty host");
  if (raw.front() == '[') {
    if (raw.back() != ']') return qv::fail("invalid IPv6 address");
    const std::string text(raw.substr(1, raw.size() - 2));
    in6_addr a{};
    if (::inet_pton(AF_INET6, text.c_str(), &a) != 1) return qv::fail("invalid IPv6 address");
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &a, buf, sizeof buf);
    return "[" + std::string(buf) + "]";
  }
  std::string host = percent_decode(raw);
  for (char& c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return qv::fail("invalid international domain name");
    if (u < 0x20 || u == 0x7f || kForbiddenHostBytes.find(c) != std::string_view::npos)
      return qv::fail("invalid domain character");
    c = static_cast<char>(std::tolower(u));
  }
  std::string_view labels = host;
  if (labels.ends_with('.')) labels.remove_suffix(1);
  const std::string_view last = labels.substr(labels.rfind('.') == std::string_view::npos ? 0 : labels.rfind('.') + 1);
  const bool numeric = !last.empty() && (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                                         last.starts_with("0x"));
  if (numeric) {
    in_addr a{};
    if (::inet_aton(std::string(labels).c_str(), &a) == 0) return qv::fail("invalid IPv4 address");
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return std::string(buf);
  }
  return host;
}

qv::Result<Url> parse_url(std::string_view input) {
  // Leading and trailing controls and spaces are dropped, tabs and line breaks anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  Url url;
  const auto colon = text.find(':');
  const auto scheme_ok = [](std::string_view s) {
    return !s.empty() && std::isalpha(static_cast<unsigned char>(s[0])) &&
           std::all_of(s.begin(), s.end(), [](char c) {
             return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
           });
  };
  if (colon == std::string::npos || !scheme_ok(std::string_view(text).substr(0, colon)))
    return qv::fail("relative URL without a base");
  url.scheme = text.substr(0, colon);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = std::string_view(text).substr(colon + 1);
  const bool special = is_special(url.scheme);

  std::string_view authority;
  bool has_authority = false;
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const auto end = rest.find_first_of("/\\?#");
    authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    has_authority = true;
  }

  if (has_authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      const auto sep = userinfo.find(':');
      url.username = userinfo.substr(0, sep);
      if (sep != std::string_view::npos) url.password = userinfo.substr(sep + 1);
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    bool has_port = false;
    const auto close = authority.starts_with('[') ? authority.find(']') : std::string_view::npos;
    const auto port_colon = authority.find(':', close == std::string_view::npos ? 0 : close);
    if (port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      port = authority.substr(port_colon + 1);
      has_port = true;
    }
    if (has_port && !port.empty()) {
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) return qv::fail("invalid port number");
      if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
    }
    if (special && url.scheme != "file") {
      auto h = special_host(host);
      if (!h) return std::unexpected(std::move(h.error()));
      url.host = std::move(*h);
    } else {
      url.host = host;
    }
  }

  const auto hash = rest.find('#');
  url.has_fragment = hash != std::string_view::npos;
  rest = rest.substr(0, hash);
  const auto question = rest.find('?');
  url.has_query = question != std::string_view::npos;
  url.path = rest.substr(0, question);
  return url;
}

}  // namespace

// ---- texts ----

qv::Result<std::string> endpoint(std::string_view directory, std::string_view path) {
  auto url = parse_url(directory);
  if (!url) return std::unexpected(std::move(url.error()));
  if (!url->username.empty() || !url->password.empty() || url->has_query || url->has_fragment)
    return qv::fail("invalid inventory authority");
  std::string scheme;
  if (url->scheme == "ws" || url->scheme == "http")
    scheme = "ws";
  else if (url->scheme == "wss" || url->scheme == "https")
    scheme = "wss";
  else
    return qv::fail("inventory events require WebSocket transport");
  std::string out = scheme + "://" + url->host;
  if (url->port) out += ":" + std::to_string(*url->port);
  out += path;
  return out;
}

qv::Result<InventoryEvent> parse(std::string_view message) {
  if (message.size() > kMaxEventBytes) return qv::fail("inventory event exceeds limit");
  if (message == "ping") return InventoryEvent::Ping;
  if (message == "pong") return InventoryEvent::Pong;
  auto json = qv::json::parse_strict(message);
  if (!json) return std::unexpected(std::move(json.error()));
  if (auto st = qv::json::only_members(*json, {"version", "type"}); !st) return std::unexpected(std::move(st.error()));
  auto version = qv::json::get_int<std::uint8_t>(*json, "version");
  if (!version) return std::unexpected(std::move(version.error()));
  auto type = qv::json::get_string(*json, "type");
  if (!type) return std::unexpected(std::move(type.error()));
  const Envelope envelope{*version, std::move(*type)};
  if (envelope.version != 1) return qv::fail("unsupported inventory event version");
  if (envelope.type == "ready") return InventoryEvent::Ready;
  if (envelope.type == "changed") return InventoryEvent::Changed;
  return qv::fail("unsupported inventory event");
}

// ---- classification ----

InventoryFailure handshake_failure(unsigned status) {
  switch (status) {
    case 401:
    case 403:
      return InventoryFailure::Rejected;
    case 404:
    case 405:
    case 426:
      return InventoryFailure::Unsupported;
    default:
      return InventoryFailure::Transient;
  }
}

std::optional<Outcome> classify(const HostedRead& read) {
  constexpr std::uint16_t kPolicyViolation = 1008;
  switch (read.kind) {
    case HostedRead::Kind::Text: {
      auto event = parse(read.text);
      if (!event) return std::unexpected(InventoryFailure::Unsupported);
      return Outcome(*event);
    }
    case HostedRead::Kind::Binary:
      return std::unexpected(InventoryFailure::Unsupported);
    case HostedRead::Kind::Ping:
    case HostedRead::Kind::Pong:
      return Outcome(InventoryEvent::Pong);
    case HostedRead::Kind::Raw:
      return std::nullopt;
    case HostedRead::Kind::Close:
      if (read.close_code == kPolicyViolation) return std::unexpected(InventoryFailure::Rejected);
      return Outcome(InventoryEvent::Closed);
    case HostedRead::Kind::End:
      return Outcome(InventoryEvent::Closed);
    case HostedRead::Kind::Error:
      return std::unexpected(InventoryFailure::Transient);
  }
  return std::unexpected(InventoryFailure::Transient);
}

Outcome classify(const qv::Result<std::optional<Response>>& read) {
  if (!read) return std::unexpected(InventoryFailure::Transient);
  if (!*read) return InventoryEvent::Closed;
  if ((*read)->get<Response::InventoryReady>()) return InventoryEvent::Ready;
  if ((*read)->get<Response::InventoryChanged>()) return InventoryEvent::Changed;
  return std::unexpected(InventoryFailure::Unsupported);
}

bool snapshot_retryable(const qv::Error& error) {
  const auto* refused = error.find<wss::HandshakeRefused>();
  return !(refused && (refused->status == 401 || refused->status == 403));
}

// ---- self-hosted stream ----

namespace {

// A read that gave up because its own deadline passed or a stop came ends only the wait;
// any other failure is the stream's.
bool wait_ended(const qv::Error& e, const transport::Deadline& deadline) {
  return (e.kind() == qv::IoKind::TimedOut || e.kind() == qv::IoKind::Interrupted) &&
         (deadline.expired() || deadline.stop_requested());
}

class QuicStream final : public Stream {
 public:
  explicit QuicStream(std::unique_ptr<quic::QuicConnection> conn) : conn_(std::move(conn)) {}

  qv::Result<Outcome> recv(const transport::Deadline& deadline) override {
    auto read = conn_->recv(deadline);
    if (!read && wait_ended(read.error(), deadline)) return std::unexpected(std::move(read.error()));
    return classify(read);
  }
  qv::Status ping(const transport::Deadline&) override { return {}; }
  qv::Status pong(const transport::Deadline&) override { return {}; }

 private:
  std::unique_ptr<quic::QuicConnection> conn_;
};

}  // namespace

Opened quic(std::string_view directory, std::string_view fingerprint, const transport::Deadline& deadline) {
  const auto limit = deadline.sooner(kOpenLimit);
  auto conn = quic::connect(directory, fingerprint, limit);
  if (!conn) return std::unexpected(InventoryFailure::Transient);
  if (!(*conn)->send(Request{Request::Watch{}}, limit)) return std::unexpected(InventoryFailure::Transient);
  return std::make_unique<QuicStream>(std::move(*conn));
}

}  // namespace qv_signal::inventory
