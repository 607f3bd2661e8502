/*
 * Turns Request values into JSON text, decodes JSON replies into Response values, and renders a
 * Response as diagnostic text. Writing goes through `to_json`, where a Writer appends members to
 * one string. Reading starts in `decode_response`: the document is parsed with its repeated keys
 * listed, then `read_response` picks a variant by `type` and Fields pulls the members out of a
 * Record. Record and Fields only refer to the parsed document, so they must not outlive it.
 * `debug_text` works apart from both, and its output is not JSON.
 */
#include "qv_signal/messages.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "qv/json.hpp"
#include "qv/json_document.hpp"
#include "qv/text.hpp"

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
    const std::size_t start = i;
    // A successful decode moves `i` past the sequence, which is why `start` is saved. On failure
    // one byte is replaced, so the bytes `a`, 0xff, `b` become `a`, U+FFFD, `b` and the text after
    // the bad byte survives.
    if (qv::text::decode(s, i)) {
      out.append(s.substr(start, i - start));
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  out += '"';
}

// The caller passes the same `first` for each member of an object, so a comma goes before every
// member but the first and none trails.
void write_key(std::string& out, std::string_view key, bool& first) {
  if (!first) out += ',';
  first = false;
  write_string(out, key);
  out += ':';
}

template <class N>
void write_number(std::string& out, N value) {
  if constexpr (std::is_floating_point_v<N>) {
    // JSON has no NaN or infinity, so both go out as null.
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

// Writes the members of one flat JSON object; the caller adds the braces. `first` must start true
// for each object, so a nested object would need a Writer of its own. The string is held by
// reference and has to outlive the Writer.
struct Writer {
  std::string& out;
  bool first = true;
  void text(std::string_view k, std::string_view v) { write_key(out, k, first); write_string(out, v); }
  void list(std::string_view k, const std::vector<std::string>& v) { write_key(out, k, first); write_list(out, v); }
  template <class N>
  void number(std::string_view k, N v) { write_key(out, k, first); write_number(out, v); }
};

// Puts the readings at the level of the current object, beside `type`, not in an object of their
// own. The keys are the same six that `read_telemetry` knows.
void write_telemetry(Writer& w, const HostTelemetry& t) {
  w.number("cpu", t.cpu);
  w.number("memory", t.memory);
  w.number("rx_bps", t.rx_bps);
  w.number("tx_bps", t.tx_bps);
  w.number("uptime_secs", t.uptime_secs);
  w.number("sessions", t.sessions);
}

// ---- reading ----
// The strict reader lists repeated keys instead of refusing them: a known key twice is
// an error of the record it belongs to, an unknown one is not.

using qv::json::Json;
using qv::json::RepeatedKey;

// The order matters: nlohmann counts a float as a number too, so the float test has to come before
// `is_number`, or 1.5 would be called an integer.
const char* kind_name(const Json& n) {
  if (n.is_null()) return "null";
  if (n.is_boolean()) return "boolean";
  if (n.is_number_float()) return "floating point";
  if (n.is_number()) return "integer";
  if (n.is_string()) return "string";
  if (n.is_array()) return "sequence";
  if (n.is_object()) return "map";
  return "value";
}

// The InvalidData tag lets callers recognise a malformed reply by kind instead of by its text.
qv::Error decode_error(std::string why) { return qv::Error(std::move(why), qv::IoError{qv::IoKind::InvalidData, 0}); }

// A string in `width`, for example, gives: invalid type for `width`: string, expected an unsigned
// integer.
std::string invalid_type(std::string_view field, const Json& n, std::string_view expected) {
  return "invalid type for `" + std::string(field) + "`: " + kind_name(n) + ", expected " + std::string(expected);
}

// One object of the response and where it sits, so its repeated keys can be found.
struct Record {
  const Json& obj;
  // JSON Pointer of the object: empty for the root, `/hosts/2` for the third host,
  // `/hosts/2/telemetry` for its readings. It must equal the `object` of a RepeatedKey for a
  // repeat to be noticed.
  std::string pointer;
  const std::vector<RepeatedKey>& repeated;
};

// The members of one record: each known key at most once, unknown keys ignored.
class Fields {
 public:
  // A repeat is matched by place and key, so a doubled `name` in one host is not charged to
  // another. `get` does not consult `known`, so a key that is read later but left out of this list
  // would have its repeats go unnoticed; keep the two in step.
  static qv::Result<Fields> of(const Record& r, std::initializer_list<std::string_view> known) {
    for (const auto& rep : r.repeated) {
      if (rep.object != r.pointer) continue;
      for (auto name : known)
        if (rep.key == name) return std::unexpected(decode_error("duplicate field `" + rep.key + "`"));
    }
    return Fields(r.obj);
  }
  // A null pointer means the member is absent, while a JSON null comes back as a value. The
  // readers below depend on that difference.
  const Json* get(std::string_view name) const { return qv::json::member(obj_, name); }

  // When an optional member is absent, `out` keeps what the caller put there. A JSON null counts
  // as a wrong type, not as absent.
  qv::Status text(std::string_view name, std::string& out, bool required = true) const {
    const Json* n = get(name);
    if (!n) return required ? missing(name) : qv::Status{};
    if (!n->is_string()) return std::unexpected(decode_error(invalid_type(name, *n, "a string")));
    out = n->get_ref<const std::string&>();
    return {};
  }
  // Absent and null both leave `out` as it is. The string is created before `text` fills it, so
  // after a type error the optional holds an empty string and the record has to be dropped.
  qv::Status opt_text(std::string_view name, std::optional<std::string>& out) const {
    const Json* n = get(name);
    if (!n || n->is_null()) return {};
    out.emplace();
    return text(name, *out);
  }
  // An absent list is accepted and adds nothing. Elements are appended, so `out` should start
  // empty, and one element that is not a string fails the list.
  qv::Status list(std::string_view name, std::vector<std::string>& out) const {
    const Json* n = get(name);
    if (!n) return {};
    if (!n->is_array()) return std::unexpected(decode_error(invalid_type(name, *n, "a sequence")));
    for (const Json& item : *n) {
      if (!item.is_string()) return std::unexpected(decode_error(invalid_type(name, item, "a string")));
      out.push_back(item.get<std::string>());
    }
    return {};
  }
  qv::Status boolean(std::string_view name, bool& out) const {
    const Json* n = get(name);
    if (!n) return {};
    if (!n->is_boolean()) return std::unexpected(decode_error(invalid_type(name, *n, "a boolean")));
    out = n->get<bool>();
    return {};
  }
  // `required` concerns absence alone: a null goes on to `to_unsigned` and fails even for an
  // optional member.
  template <class U>
  qv::Status unsigned_int(std::string_view name, U& out, bool required) const {
    const Json* n = get(name);
    if (!n) return required ? missing(name) : qv::Status{};
    return to_unsigned(name, *n, out);
  }
  template <class U>
  qv::Status opt_unsigned(std::string_view name, std::optional<U>& out) const {
    const Json* n = get(name);
    if (!n || n->is_null()) return {};
    out.emplace();
    return to_unsigned(name, *n, *out);
  }
  template <class F>
  qv::Status floating(std::string_view name, F& out) const {
    const Json* n = get(name);
    if (!n) return {};
    if (!n->is_number()) return std::unexpected(decode_error(invalid_type(name, *n, "a number")));
    // The stored kind decides the conversion: `5` is held as unsigned, `-5` as signed and `5.5` as
    // double. Unsigned is tested apart from signed so that values above the signed 64-bit range
    // are read with their own type.
    if (n->is_number_float()) out = static_cast<F>(n->get<double>());
    else if (n->is_number_unsigned()) out = static_cast<F>(n->get<std::uint64_t>());
    else out = static_cast<F>(n->get<std::int64_t>());
    return {};
  }

  static qv::Status missing(std::string_view name) {
    return std::unexpected(decode_error("missing field `" + std::string(name) + "`"));
  }

 private:
  explicit Fields(const Json& obj) : obj_(obj) {}
  template <class U>
  static qv::Status to_unsigned(std::string_view name, const Json& n, U& out) {
    // A number written as `3.0` is refused even though its value is whole. If `as_int` rejects a
    // value for U, its message is wrapped again so that it carries InvalidData like the other
    // errors here.
    if (n.is_number_float() || !n.is_number())
      return std::unexpected(decode_error(invalid_type(name, n, "an unsigned integer")));
    auto v = qv::json::as_int<U>(n, name);
    if (!v) return std::unexpected(decode_error(v.error().cause()));
    out = *v;
    return {};
  }
  const Json& obj_;
};

// Leaves the enclosing function with the error when `expr` fails, so it fits only functions that
// return a qv::Result or qv::Status. The do-while makes each use a single statement, and `expr` is
// evaluated once.
#define QV_TRY(expr)                                  \
  do {                                                \
    if (auto st_ = (expr); !st_) return std::unexpected(std::move(st_.error())); \
  } while (0)

// The six readings may all be absent, so `{}` gives a HostTelemetry with its default values. A
// reading of the wrong type fails the record, and with it the host.
qv::Result<HostTelemetry> read_telemetry(const Record& r) {
  if (!r.obj.is_object())
    return std::unexpected(decode_error(invalid_type("telemetry", r.obj, "struct HostTelemetry")));
  auto f = Fields::of(r, {"cpu", "memory", "rx_bps", "tx_bps", "uptime_secs", "sessions"});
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

// Serves both a `host` reply, where the record is the root, and an entry of `hosts`. A missing
// name, fingerprint, media_addr, width, height, fps or source fails it; the other members keep the
// defaults of HostInfo.
qv::Result<HostInfo> read_host(const Record& r) {
  if (!r.obj.is_object()) return std::unexpected(decode_error(invalid_type("hosts", r.obj, "struct HostInfo")));
  auto f = Fields::of(r, {"name", "fingerprint", "media_addr", "candidates", "relay_addrs", "width", "height",
                          "logical_width", "logical_height", "fps", "source", "telemetry", "telemetry_age_secs"});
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
  // Absent telemetry keeps the defaults, while null is passed on and fails as not being an object.
  // The longer pointer lets repeats inside it be found: `/telemetry` under a root host,
  // `/hosts/0/telemetry` in a list.
  if (const Json* t = f->get("telemetry")) {
    auto tel = read_telemetry(Record{*t, r.pointer + "/telemetry", r.repeated});
    if (!tel) return std::unexpected(tel.error());
    h.telemetry = *tel;
  }
  QV_TRY(f->unsigned_int("telemetry_age_secs", h.telemetry_age_secs, false));
  return h;
}

qv::Result<Response> read_response(const Record& root) {
  if (!root.obj.is_object())
    return std::unexpected(
        decode_error(std::string("invalid type: ") + kind_name(root.obj) + ", expected internally tagged enum Response"));
  // Checked by hand because `type` is in none of the `known` lists below. A repeat is reported
  // before the value is looked at.
  for (const auto& rep : root.repeated)
    if (rep.object.empty() && rep.key == "type") return std::unexpected(decode_error("duplicate field `type`"));
  const Json* tag = qv::json::member(root.obj, "type");
  if (!tag) return std::unexpected(decode_error("missing field `type`"));
  if (!tag->is_string())
    return std::unexpected(decode_error(std::string("invalid type: ") + kind_name(*tag) + ", expected variant identifier"));
  const std::string& t = tag->get_ref<const std::string&>();
  auto fields = [&](std::initializer_list<std::string_view> known) { return Fields::of(root, known); };

  if (t == "registered") {
    auto f = fields({"observed_addr", "accepts_telemetry"});
    if (!f) return std::unexpected(f.error());
    Response::Registered r;
    QV_TRY(f->text("observed_addr", r.observed_addr));
    QV_TRY(f->boolean("accepts_telemetry", r.accepts_telemetry));
    return Response{r};
  }
  if (t == "host") {
    auto h = read_host(root);
    if (!h) return std::unexpected(h.error());
    return Response{Response::Host{std::move(*h)}};
  }
  if (t == "hosts") {
    auto f = fields({"hosts"});
    if (!f) return std::unexpected(f.error());
    const Json* list = f->get("hosts");
    if (!list) return std::unexpected(Fields::missing("hosts").error());
    if (!list->is_array()) return std::unexpected(decode_error(invalid_type("hosts", *list, "a sequence")));
    Response::Hosts r;
    r.hosts.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      // The index makes each pointer distinct, and one bad host fails the whole reply.
      auto h = read_host(Record{(*list)[i], "/hosts/" + std::to_string(i), root.repeated});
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
    // `viewer_ip` is required; the other four may be absent or null and then stay empty.
    QV_TRY(f->text("viewer_ip", r.viewer_ip));
    QV_TRY(f->opt_text("viewer_addr", r.viewer_addr));
    QV_TRY(f->opt_text("punch_token", r.punch_token));
    QV_TRY(f->opt_unsigned("punch_expires_at_ms", r.punch_expires_at_ms));
    QV_TRY(f->opt_unsigned("punch_ttl_ms", r.punch_ttl_ms));
    return Response{std::move(r)};
  }
  // A `type` not listed above is no error: it decodes to Unknown, so the caller learns that a
  // reply came and can decide what to do with it.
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
  // NaN and infinity are taken out first: `inf` has neither a dot nor an `e`, so the last step
  // would make it `inf.0`.
  if (std::isnan(v)) { out += "NaN"; return; }
  if (std::isinf(v)) { out += v < 0 ? "-inf" : "inf"; return; }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // Keeps a float recognisable as one: 3 is printed as `3.0`, while `0.5` and `1e+20` are left
  // alone.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Renders text of the form `Name { a: 1, b: 2 }`. The constructor writes the opening and `field`
// the comma and name; the caller must finish with `end`, since no destructor closes it. For a
// value without a helper, such as a bool or a nested struct, the caller uses `field` and appends
// to `out` itself.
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

// Joins the lambdas into one callable for `std::visit`. A variant alternative that no lambda
// accepts does not compile, so adding one forces an edit in the visitor.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// Each alternative writes `type` first and then its members at the same level. A List request
// gives `{"type":"list"}`.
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
                   // Left out when unset, unlike the address lists above, which are written even
                   // when empty.
                   if (a.operating_system) w.text("operating_system", *a.operating_system);
                 },
                 [&](const Request::Telemetry& r) {
                   w.text("type", "telemetry");
                   write_telemetry(w, r.telemetry);
                 },
                 [&](const Request::Lookup& r) {
                   w.text("type", "lookup");
                   w.text("name", r.name);
                   // Empty lists and an unset token are omitted, so a plain lookup for `x` is
                   // `{"type":"lookup","name":"x"}`.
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
  // Report lets repeated keys through so that `Fields::of` can judge them per record. Nesting is
  // limited by `kMaxResponseDepth`. A parse failure is passed on as `parse_document` made it,
  // without going through `decode_error`.
  auto doc = qv::json::parse_document(text, qv::json::DuplicateKeys::Report, {.max_depth = kMaxResponseDepth});
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_response(Record{doc->value, "", doc->repeated});
}

qv::Result<Response> decode_response(std::span<const std::uint8_t> bytes) {
  // Views the bytes in place instead of copying them; the size goes along, so no terminating zero
  // is needed.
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
                   // Host wraps a single struct, so it is printed as `Host(HostInfo { ... })`
                   // without a member name.
                   out += "Host(";
                   debug_host(out, r.info);
                   out += ')';
                 },
                 [&](const Response::Hosts& r) {
                   DebugStruct d(out, "Hosts");
                   d.field("hosts");
                   out += '[';
                   for (std::size_t i = 0; i < r.hosts.size(); ++i) {
                     // `debug_host` appends straight to `out`, so the commas between hosts are
                     // written here; `d` separates only its own fields.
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
