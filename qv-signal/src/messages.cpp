#include "qv_signal/messages.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace qv_signal {

namespace {

// ---- writing ----

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte UTF-8 goes out unchanged; a byte that starts no valid sequence becomes
    // U+FFFD so the text stays valid UTF-8 (a WebSocket text message must be).
    std::size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
    bool valid = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    if (valid && len >= 3) {
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      if (c == 0xe0) valid = c1 >= 0xa0;       // overlong
      if (c == 0xed) valid = c1 < 0xa0;        // surrogates
      if (c == 0xf0) valid = c1 >= 0x90;       // overlong
      if (c == 0xf4) valid = c1 < 0x90;        // above U+10FFFF
    }
    if (valid) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  out += '"';
}

void write_key(std::string& out, std::string_view key, bool& first) {
  if (!first) out += ',';
  first = false;
  write_string(out, key);
  out += ':';
}

template <class N>
void write_number(std::string& out, N value) {
  if constexpr (std::is_floating_point_v<N>) {
    if (!std::isfinite(value)) {
      out += "null";
      return;
    }
  }
  char buf[64];
  // Shortest text that reads back to the same value at N's own precision.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void write_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write_string(out, items[i]);
  }
  out += ']';
}

struct Writer {
  std::string& out;
  bool first = true;
  void text(std::string_view k, std::string_view v) { write_key(out, k, first); write_string(out, v); }
  void list(std::string_view k, const std::vector<std::string>& v) { write_key(out, k, first); write_list(out, v); }
  template <class N>
  void number(std::string_view k, N v) { write_key(out, k, first); write_number(out, v); }
};

void write_telemetry(Writer& w, const HostTelemetry& t) {
  w.number("cpu", t.cpu);
  w.number("memory", t.memory);
  w.number("rx_bps", t.rx_bps);
  w.number("tx_bps", t.tx_bps);
  w.number("uptime_secs", t.uptime_secs);
  w.number("sessions", t.sessions);
}

// ---- reading: a small document that keeps member order and duplicates ----
// nlohmann's own document keeps only the last of duplicate keys and sorts members; the
// message rules need every occurrence (a known key twice is an error, an unknown one is not).

struct Node {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string s;
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
};

const char* kind_name(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "boolean";
    case Node::Kind::Int: return "integer";
    case Node::Kind::Uint: return "integer";
    case Node::Kind::Float: return "floating point";
    case Node::Kind::String: return "string";
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

class DocumentBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return value(Node{}); }
  bool boolean(bool v) override { Node n{.kind = Node::Kind::Bool}; n.b = v; return value(std::move(n)); }
  bool number_integer(number_integer_t v) override { Node n{.kind = Node::Kind::Int}; n.i = v; return value(std::move(n)); }
  bool number_unsigned(number_unsigned_t v) override { Node n{.kind = Node::Kind::Uint}; n.u = v; return value(std::move(n)); }
  bool number_float(number_float_t v, const string_t&) override { Node n{.kind = Node::Kind::Float}; n.f = v; return value(std::move(n)); }
  bool string(string_t& v) override { Node n{.kind = Node::Kind::String}; n.s = std::move(v); return value(std::move(n)); }
  bool binary(binary_t&) override { return refuse("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool key(string_t& k) override { keys_.push_back(std::move(k)); return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return refuse(ex.what());
  }

  std::optional<Node> root;
  std::string error;

 private:
  bool refuse(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }
  bool open(Node::Kind kind) {
    if (stack_.size() >= kMaxResponseDepth) return refuse("recursion limit exceeded");
    stack_.push_back(Node{.kind = kind});
    return true;
  }
  bool close() {
    Node done = std::move(stack_.back());
    stack_.pop_back();
    return value(std::move(done));
  }
  bool value(Node n) {
    if (stack_.empty()) {
      root = std::move(n);
    } else if (stack_.back().kind == Node::Kind::Array) {
      stack_.back().items.push_back(std::move(n));
    } else {
      stack_.back().members.emplace_back(std::move(keys_.back()), std::move(n));
      keys_.pop_back();
    }
    return true;
  }
  std::vector<Node> stack_;
  std::vector<std::string> keys_;
};

qv::Error decode_error(std::string why) { return qv::Error(std::move(why), qv::IoError{qv::IoKind::InvalidData, 0}); }

std::string invalid_type(std::string_view field, const Node& n, std::string_view expected) {
  return "invalid type for `" + std::string(field) + "`: " + kind_name(n) + ", expected " + std::string(expected);
}

// The members of one record: each known key at most once, unknown keys ignored.
class Fields {
 public:
  static qv::Result<Fields> of(const Node& obj, std::initializer_list<std::string_view> known,
                               std::string_view skip = {}) {
    Fields f;
    for (const auto& [k, v] : obj.members) {
      if (!skip.empty() && k == skip) continue;
      for (auto name : known) {
        if (k != name) continue;
        for (const auto& [seen, _] : f.found_)
          if (seen == name) return std::unexpected(decode_error("duplicate field `" + k + "`"));
        f.found_.emplace_back(name, &v);
      }
    }
    return f;
  }
  const Node* get(std::string_view name) const {
    for (const auto& [k, v] : found_)
      if (k == name) return v;
    return nullptr;
  }

  qv::Status text(std::string_view name, std::string& out, bool required = true) const {
    const Node* n = get(name);
    if (!n) return required ? missing(name) : qv::Status{};
    if (n->kind != Node::Kind::String) return std::unexpected(decode_error(invalid_type(name, *n, "a string")));
    out = n->s;
    return {};
  }
  qv::Status opt_text(std::string_view name, std::optional<std::string>& out) const {
    const Node* n = get(name);
    if (!n || n->kind == Node::Kind::Null) return {};
    out.emplace();
    return text(name, *out);
  }
  qv::Status list(std::string_view name, std::vector<std::string>& out) const {
    const Node* n = get(name);
    if (!n) return {};
    if (n->kind != Node::Kind::Array) return std::unexpected(decode_error(invalid_type(name, *n, "a sequence")));
    for (const Node& item : n->items) {
      if (item.kind != Node::Kind::String)
        return std::unexpected(decode_error(invalid_type(name, item, "a string")));
      out.push_back(item.s);
    }
    return {};
  }
  qv::Status boolean(std::string_view name, bool& out) const {
    const Node* n = get(name);
    if (!n) return {};
    if (n->kind != Node::Kind::Bool) return std::unexpected(decode_error(invalid_type(name, *n, "a boolean")));
    out = n->b;
    return {};
  }
  template <class U>
  qv::Status unsigned_int(std::string_view name, U& out, bool required) const {
    const Node* n = get(name);
    if (!n) return required ? missing(name) : qv::Status{};
    return to_unsigned(name, *n, out);
  }
  template <class U>
  qv::Status opt_unsigned(std::string_view name, std::optional<U>& out) const {
    const Node* n = get(name);
    if (!n || n->kind == Node::Kind::Null) return {};
    out.emplace();
    return to_unsigned(name, *n, *out);
  }
  template <class F>
  qv::Status floating(std::string_view name, F& out) const {
    const Node* n = get(name);
    if (!n) return {};
    switch (n->kind) {
      case Node::Kind::Float: out = static_cast<F>(n->f); return {};
      case Node::Kind::Uint: out = static_cast<F>(n->u); return {};
      case Node::Kind::Int: out = static_cast<F>(n->i); return {};
      default: return std::unexpected(decode_error(invalid_type(name, *n, "a number")));
    }
  }

  static qv::Status missing(std::string_view name) {
    return std::unexpected(decode_error("missing field `" + std::string(name) + "`"));
  }

 private:
  template <class U>
  static qv::Status to_unsigned(std::string_view name, const Node& n, U& out) {
    constexpr auto kMax = std::numeric_limits<U>::max();
    if (n.kind == Node::Kind::Uint) {
      if (n.u > kMax) return std::unexpected(decode_error("`" + std::string(name) + "` is out of range"));
      out = static_cast<U>(n.u);
      return {};
    }
    if (n.kind == Node::Kind::Int) {
      if (n.i < 0) return std::unexpected(decode_error("`" + std::string(name) + "` is out of range"));
      if (static_cast<std::uint64_t>(n.i) > kMax)
        return std::unexpected(decode_error("`" + std::string(name) + "` is out of range"));
      out = static_cast<U>(n.i);
      return {};
    }
    return std::unexpected(decode_error(invalid_type(name, n, "an unsigned integer")));
  }
  std::vector<std::pair<std::string_view, const Node*>> found_;
};

#define QV_TRY(expr)                                  \
  do {                                                \
    if (auto st_ = (expr); !st_) return std::unexpected(std::move(st_.error())); \
  } while (0)

qv::Result<HostTelemetry> read_telemetry(const Node& n) {
  if (n.kind != Node::Kind::Object)
    return std::unexpected(decode_error(invalid_type("telemetry", n, "struct HostTelemetry")));
  auto f = Fields::of(n, {"cpu", "memory", "rx_bps", "tx_bps", "uptime_secs", "sessions"});
  if (!f) return std::unexpected(f.error());
  HostTelemetry t;
  QV_TRY(f->floating("cpu", t.cpu));
  QV_TRY(f->floating("memory", t.memory));
  QV_TRY(f->floating("rx_bps", t.rx_bps));
  QV_TRY(f->floating("tx_bps", t.tx_bps));
  QV_TRY(f->unsigned_int("uptime_secs", t.uptime_secs, false));
  QV_TRY(f->unsigned_int("sessions", t.sessions, false));
  return t;
}

qv::Result<HostInfo> read_host(const Node& n, std::string_view skip = {}) {
  if (n.kind != Node::Kind::Object) return std::unexpected(decode_error(invalid_type("hosts", n, "struct HostInfo")));
  auto f = Fields::of(n,
                      {"name", "fingerprint", "media_addr", "candidates", "relay_addrs", "width", "height",
                       "logical_width", "logical_height", "fps", "source", "telemetry", "telemetry_age_secs"},
                      skip);
  if (!f) return std::unexpected(f.error());
  HostInfo h;
  QV_TRY(f->text("name", h.name));
  QV_TRY(f->text("fingerprint", h.fingerprint));
  QV_TRY(f->text("media_addr", h.media_addr));
  QV_TRY(f->list("candidates", h.candidates));
  QV_TRY(f->list("relay_addrs", h.relay_addrs));
  QV_TRY(f->unsigned_int("width", h.width, true));
  QV_TRY(f->unsigned_int("height", h.height, true));
  QV_TRY(f->unsigned_int("logical_width", h.logical_width, false));
  QV_TRY(f->unsigned_int("logical_height", h.logical_height, false));
  QV_TRY(f->unsigned_int("fps", h.fps, true));
  QV_TRY(f->text("source", h.source));
  if (const Node* t = f->get("telemetry")) {
    auto tel = read_telemetry(*t);
    if (!tel) return std::unexpected(tel.error());
    h.telemetry = *tel;
  }
  QV_TRY(f->unsigned_int("telemetry_age_secs", h.telemetry_age_secs, false));
  return h;
}

qv::Result<Response> read_response(const Node& root) {
  if (root.kind != Node::Kind::Object)
    return std::unexpected(
        decode_error(std::string("invalid type: ") + kind_name(root) + ", expected internally tagged enum Response"));
  const Node* tag = nullptr;
  for (const auto& [k, v] : root.members) {
    if (k != "type") continue;
    if (tag) return std::unexpected(decode_error("duplicate field `type`"));
    tag = &v;
  }
  if (!tag) return std::unexpected(decode_error("missing field `type`"));
  if (tag->kind != Node::Kind::String)
    return std::unexpected(decode_error(std::string("invalid type: ") + kind_name(*tag) + ", expected variant identifier"));
  const std::string& t = tag->s;
  auto fields = [&](std::initializer_list<std::string_view> known) { return Fields::of(root, known, "type"); };

  if (t == "registered") {
    auto f = fields({"observed_addr", "accepts_telemetry"});
    if (!f) return std::unexpected(f.error());
    Response::Registered r;
    QV_TRY(f->text("observed_addr", r.observed_addr));
    QV_TRY(f->boolean("accepts_telemetry", r.accepts_telemetry));
    return Response{r};
  }
  if (t == "host") {
    auto h = read_host(root, "type");
    if (!h) return std::unexpected(h.error());
    return Response{Response::Host{std::move(*h)}};
  }
  if (t == "hosts") {
    auto f = fields({"hosts"});
    if (!f) return std::unexpected(f.error());
    const Node* list = f->get("hosts");
    if (!list) return std::unexpected(Fields::missing("hosts").error());
    if (list->kind != Node::Kind::Array)
      return std::unexpected(decode_error(invalid_type("hosts", *list, "a sequence")));
    Response::Hosts r;
    r.hosts.reserve(list->items.size());
    for (const Node& item : list->items) {
      auto h = read_host(item);
      if (!h) return std::unexpected(h.error());
      r.hosts.push_back(std::move(*h));
    }
    return Response{std::move(r)};
  }
  if (t == "inventory_ready") return Response{Response::InventoryReady{}};
  if (t == "inventory_changed") return Response{Response::InventoryChanged{}};
  if (t == "telemetry_every") {
    auto f = fields({"seconds"});
    if (!f) return std::unexpected(f.error());
    Response::TelemetryEvery r;
    QV_TRY(f->unsigned_int("seconds", r.seconds, true));
    return Response{r};
  }
  if (t == "not_found") {
    auto f = fields({"name"});
    if (!f) return std::unexpected(f.error());
    Response::NotFound r;
    QV_TRY(f->text("name", r.name));
    return Response{std::move(r)};
  }
  if (t == "error") {
    auto f = fields({"message"});
    if (!f) return std::unexpected(f.error());
    Response::Error r;
    QV_TRY(f->text("message", r.message));
    return Response{std::move(r)};
  }
  if (t == "incoming") {
    auto f = fields({"viewer_ip", "viewer_addr", "punch_token", "punch_expires_at_ms", "punch_ttl_ms"});
    if (!f) return std::unexpected(f.error());
    Response::Incoming r;
    QV_TRY(f->text("viewer_ip", r.viewer_ip));
    QV_TRY(f->opt_text("viewer_addr", r.viewer_addr));
    QV_TRY(f->opt_text("punch_token", r.punch_token));
    QV_TRY(f->opt_unsigned("punch_expires_at_ms", r.punch_expires_at_ms));
    QV_TRY(f->opt_unsigned("punch_ttl_ms", r.punch_ttl_ms));
    return Response{std::move(r)};
  }
  return Response{Response::Unknown{}};
}

#undef QV_TRY

// ---- diagnostic text ----

void debug_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      char buf[12];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
      out += "\\u{";
      out.append(buf, end);
      out += '}';
    } else {
      out += ch;
    }
  }
  out += '"';
}

template <class F>
void debug_float(std::string& out, F v) {
  if (std::isnan(v)) { out += "NaN"; return; }
  if (std::isinf(v)) { out += v < 0 ? "-inf" : "inf"; return; }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

struct DebugStruct {
  std::string& out;
  bool first = true;
  DebugStruct(std::string& o, std::string_view name) : out(o) { out += name; out += " { "; }
  void field(std::string_view name) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += ": ";
  }
  void text(std::string_view name, std::string_view v) { field(name); debug_string(out, v); }
  void opt_text(std::string_view name, const std::optional<std::string>& v) {
    field(name);
    if (!v) { out += "None"; return; }
    out += "Some(";
    debug_string(out, *v);
    out += ')';
  }
  void list(std::string_view name, const std::vector<std::string>& v) {
    field(name);
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      debug_string(out, v[i]);
    }
    out += ']';
  }
  template <class U>
  void number(std::string_view name, U v) {
    field(name);
    if constexpr (std::is_floating_point_v<U>) debug_float(out, v);
    else out += std::to_string(v);
  }
  template <class U>
  void opt_number(std::string_view name, const std::optional<U>& v) {
    field(name);
    if (!v) { out += "None"; return; }
    out += "Some(" + std::to_string(*v) + ")";
  }
  void end() { out += " }"; }
};

void debug_telemetry(std::string& out, const HostTelemetry& t) {
  DebugStruct d(out, "HostTelemetry");
  d.number("cpu", t.cpu);
  d.number("memory", t.memory);
  d.number("rx_bps", t.rx_bps);
  d.number("tx_bps", t.tx_bps);
  d.number("uptime_secs", t.uptime_secs);
  d.number("sessions", t.sessions);
  d.end();
}

void debug_host(std::string& out, const HostInfo& h) {
  DebugStruct d(out, "HostInfo");
  d.text("name", h.name);
  d.text("fingerprint", h.fingerprint);
  d.text("media_addr", h.media_addr);
  d.list("candidates", h.candidates);
  d.list("relay_addrs", h.relay_addrs);
  d.number("width", h.width);
  d.number("height", h.height);
  d.number("logical_width", h.logical_width);
  d.number("logical_height", h.logical_height);
  d.number("fps", h.fps);
  d.text("source", h.source);
  d.field("telemetry");
  debug_telemetry(out, h.telemetry);
  d.number("telemetry_age_secs", h.telemetry_age_secs);
  d.end();
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

std::string to_json(const Request& request) {
  std::string out;
  out.reserve(128);
  out += '{';
  Writer w{out};
  std::visit(Overloaded{
                 [&](const Request::Register& r) {
                   const HostAnnounce& a = r.announce;
                   w.text("type", "register");
                   w.text("name", a.name);
                   w.text("fingerprint", a.fingerprint);
                   w.number("media_port", a.media_port);
                   w.number("width", a.width);
                   w.number("height", a.height);
                   w.number("logical_width", a.logical_width);
                   w.number("logical_height", a.logical_height);
                   w.number("fps", a.fps);
                   w.text("source", a.source);
                   w.list("local_addrs", a.local_addrs);
                   w.list("relay_addrs", a.relay_addrs);
                   if (a.operating_system) w.text("operating_system", *a.operating_system);
                 },
                 [&](const Request::Telemetry& r) {
                   w.text("type", "telemetry");
                   write_telemetry(w, r.telemetry);
                 },
                 [&](const Request::Lookup& r) {
                   w.text("type", "lookup");
                   w.text("name", r.name);
                   if (!r.peer_ips.empty()) w.list("peer_ips", r.peer_ips);
                   if (!r.peer_addrs.empty()) w.list("peer_addrs", r.peer_addrs);
                   if (r.punch_token) w.text("punch_token", *r.punch_token);
                 },
                 [&](const Request::List&) { w.text("type", "list"); },
                 [&](const Request::Watch&) { w.text("type", "watch"); },
             },
             request.v);
  out += '}';
  return out;
}

qv::Result<Response> decode_response(std::string_view text) {
  DocumentBuilder doc;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &doc, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !doc.root) return std::unexpected(decode_error(doc.error.empty() ? "invalid JSON" : doc.error));
  return read_response(*doc.root);
}

qv::Result<Response> decode_response(std::span<const std::uint8_t> bytes) {
  return decode_response(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string debug_text(const Response& response) {
  std::string out;
  std::visit(Overloaded{
                 [&](const Response::Registered& r) {
                   DebugStruct d(out, "Registered");
                   d.text("observed_addr", r.observed_addr);
                   d.field("accepts_telemetry");
                   out += r.accepts_telemetry ? "true" : "false";
                   d.end();
                 },
                 [&](const Response::Host& r) {
                   out += "Host(";
                   debug_host(out, r.info);
                   out += ')';
                 },
                 [&](const Response::Hosts& r) {
                   DebugStruct d(out, "Hosts");
                   d.field("hosts");
                   out += '[';
                   for (std::size_t i = 0; i < r.hosts.size(); ++i) {
                     if (i) out += ", ";
                     debug_host(out, r.hosts[i]);
                   }
                   out += ']';
                   d.end();
                 },
                 [&](const Response::InventoryReady&) { out += "InventoryReady"; },
                 [&](const Response::InventoryChanged&) { out += "InventoryChanged"; },
                 [&](const Response::TelemetryEvery& r) {
                   DebugStruct d(out, "TelemetryEvery");
                   d.number("seconds", r.seconds);
                   d.end();
                 },
                 [&](const Response::NotFound& r) {
                   DebugStruct d(out, "NotFound");
                   d.text("name", r.name);
                   d.end();
                 },
                 [&](const Response::Error& r) {
                   DebugStruct d(out, "Error");
                   d.text("message", r.message);
                   d.end();
                 },
                 [&](const Response::Incoming& r) {
                   DebugStruct d(out, "Incoming");
                   d.text("viewer_ip", r.viewer_ip);
                   d.opt_text("viewer_addr", r.viewer_addr);
                   d.opt_text("punch_token", r.punch_token);
                   d.opt_number("punch_expires_at_ms", r.punch_expires_at_ms);
                   d.opt_number("punch_ttl_ms", r.punch_ttl_ms);
                   d.end();
                 },
                 [&](const Response::Unknown&) { out += "Unknown"; },
             },
             response.v);
  return out;
}

}  // namespace qv_signal
