#include "qv/json.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "qv/json_document.hpp"
#include "qv/outgoing.hpp"

namespace qv::json {

namespace {

constexpr std::string_view kTooDeep = "JSON nesting too deep";

Error invalid_data(std::string why) { return Error(std::move(why), IoError{IoKind::InvalidData, 0}); }

// One RFC 6901 reference token: "~" and "/" escaped.
void append_token(std::string& out, std::string_view key) {
  out += '/';
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
}

// The offending byte as a reader would name it.
std::string unexpected_byte(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (c > 0x20 && c < 0x7f) return std::string("unexpected character '") + static_cast<char>(c) + "'";
  return std::string("unexpected byte 0x") + kHex[c >> 4] + kHex[c & 0xf];
}

// What went wrong at byte `at`, in our words. The parser library's own description is
// read only to tell its cases apart; it never reaches a message.
std::string syntax_error(std::string_view text, std::size_t at, std::string_view library_text, bool value_done) {
  if (at >= text.size()) return "unexpected end of input";
  if (value_done) return "unexpected text after the value";
  const auto dash = library_text.find(" - ");
  const std::string_view detail = dash == std::string_view::npos ? std::string_view() : library_text.substr(dash + 3);
  const auto byte = static_cast<unsigned char>(text[at]);
  static constexpr struct {
    std::string_view library;
    std::string_view ours;
  } kWords[] = {
      {"invalid string: ill-formed UTF-8", "invalid UTF-8 in a string"},
      {"invalid string: control character", "unescaped control character in a string"},
      {"invalid string: surrogate", "unpaired surrogate in a string"},
      {"invalid string", "invalid escape in a string"},
      {"invalid number", "invalid number"},
      {"unexpected number", "unexpected number"},
      {"unexpected string", "unexpected string"},
      {"unexpected true", "unexpected literal"},
      {"unexpected false", "unexpected literal"},
      {"unexpected null", "unexpected literal"},
  };
  for (const auto& w : kWords)
    if (detail.starts_with(w.library)) return std::string(w.ours);
  // A literal that went wrong, or punctuation out of place: the byte itself says it.
  if (detail.starts_with("invalid literal") || detail.starts_with("unexpected '")) return unexpected_byte(byte);
  return "syntax error";
}

// Builds the document from the parser's events, refusing what nlohmann would let through.
template <class J>
class Builder final : public nlohmann::json_sax<J> {
 public:
  using typename nlohmann::json_sax<J>::number_integer_t;
  using typename nlohmann::json_sax<J>::number_unsigned_t;
  using typename nlohmann::json_sax<J>::number_float_t;
  using typename nlohmann::json_sax<J>::string_t;
  using typename nlohmann::json_sax<J>::binary_t;

  Builder(std::string_view text, DuplicateKeys duplicates, ParseLimits limits, std::vector<RepeatedKey>* repeated)
      : text_(text), duplicates_(duplicates), limits_(limits), repeated_(repeated) {}

  bool null() override { return put(J(nullptr)) != nullptr; }
  bool boolean(bool v) override { return put(J(v)) != nullptr; }
  bool number_integer(number_integer_t v) override { return put(J(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return put(J(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) override { return put(J(v)) != nullptr; }
  bool string(string_t& v) override { return put(J(std::move(v))) != nullptr; }
  bool binary(binary_t&) override { return refuse("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(J::object()); }
  bool start_array(std::size_t) override { return open(J::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (tracking()) key_ = k;
    // One search per key: the member is placed, or found when the key came before (the
    // key is moved only when placed).
    auto& members = stack_.back()->template get_ref<typename J::object_t&>();
    auto [at, placed] = place(members, std::move(k));
    if (!placed) {
      if (duplicates_ == DuplicateKeys::Refuse) return refuse("duplicate field `" + k + "`");
      if (repeated_) repeated_->push_back(RepeatedKey{pointer(), k});
    }
    slot_ = &at->second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // The parser counts positions from 1, past the byte it could not take.
    const std::size_t at = position == 0 ? 0 : position - 1;
    const std::size_t byte = std::min(at, text_.size());
    return refuse("invalid JSON at byte " + std::to_string(byte) + ": " + syntax_error(text_, at, ex.what(), done_));
  }

  J root;
  std::string error;

 private:
  bool tracking() const { return duplicates_ == DuplicateKeys::Report && repeated_; }

  // std::map has try_emplace; the insertion-ordered map's emplace leaves the key alone
  // when it is already there.
  template <class Members>
  static auto place(Members& members, string_t&& k) {
    if constexpr (requires { members.try_emplace(std::move(k)); }) return members.try_emplace(std::move(k));
    else return members.emplace(std::move(k), J());
  }

  bool refuse(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  // Places a value where the parser is: the top, the next array element or the member
  // whose key came last. Returns where it went.
  J* put(J v) {
    if (stack_.empty()) {
      root = std::move(v);
      done_ = true;
      return &root;
    }
    J& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool open(J container) {
    if (stack_.size() >= limits_.max_depth) return refuse(std::string(kTooDeep));
    std::string token;
    if (tracking() && !stack_.empty()) {
      const J& top = *stack_.back();
      if (top.is_array()) append_token(token, std::to_string(top.size()));
      else append_token(token, key_);
    }
    J* placed = put(std::move(container));
    done_ = false;
    stack_.push_back(placed);
    if (tracking()) tokens_.push_back(std::move(token));
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (tracking()) tokens_.pop_back();
    done_ = stack_.empty();
    return true;
  }

  std::string pointer() const {
    std::string out;
    for (const auto& t : tokens_) out += t;
    return out;
  }

  // Constant after construction
  std::string_view text_;
  DuplicateKeys duplicates_;
  ParseLimits limits_;
  std::vector<RepeatedKey>* repeated_;

  std::vector<J*> stack_;          // the open containers, outermost first
  J* slot_ = nullptr;              // the member the next value goes to
  bool done_ = false;              // the top-level value is complete
  std::string key_;                // the last key, when repeats are tracked
  std::vector<std::string> tokens_;  // each open container's reference token, when tracked
};

template <class J>
Result<J> parse_impl(std::string_view text, DuplicateKeys duplicates, ParseLimits limits,
                     std::vector<RepeatedKey>* repeated) {
  // The library's reader takes a NUL byte for the end of the input, so "{}\0<anything>"
  // would pass; no JSON text holds one (inside a string it must be escaped).
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return fail(invalid_data("invalid JSON at byte " + std::to_string(nul) + ": " + unexpected_byte(0)));
  Builder<J> builder(text, duplicates, limits, repeated);
  bool ok = false;
  try {
    ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
                      /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    // Only an error of our own making could throw here; its text is the library's.
    return fail(invalid_data("invalid JSON"));
  }
  if (!ok) return fail(invalid_data(builder.error.empty() ? "invalid JSON" : builder.error));
  return std::move(builder.root);
}

std::string type_error(std::string_view key) { return "invalid type for `" + std::string(key) + "`"; }

}  // namespace

Result<Document> parse_document(std::string_view text, DuplicateKeys duplicates, ParseLimits limits) {
  Document doc;
  auto value = parse_impl<Json>(text, duplicates, limits, &doc.repeated);
  if (!value) return std::unexpected(std::move(value.error()));
  doc.value = std::move(*value);
  return doc;
}

Result<Json> parse_strict(std::string_view text, ParseLimits limits) {
  return parse_impl<Json>(text, DuplicateKeys::Refuse, limits, nullptr);
}
Result<OrderedJson> parse_strict_ordered(std::string_view text, ParseLimits limits) {
  return parse_impl<OrderedJson>(text, DuplicateKeys::Refuse, limits, nullptr);
}

Status only_members(const Json& obj, std::initializer_list<std::string_view> allowed) {
  if (!obj.is_object()) return fail("expected a JSON object");
  for (const auto& [k, _] : obj.items()) {
    bool known = false;
    for (auto a : allowed) known = known || a == k;
    if (!known) return fail("unknown field `" + k + "`");
  }
  return {};
}

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Result<std::string> get_string(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return fail("missing field `" + std::string(key) + "`");
  if (!v->is_string()) return fail(type_error(key));
  return v->get<std::string>();
}

Result<bool> get_bool(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v) return fail("missing field `" + std::string(key) + "`");
  if (!v->is_boolean()) return fail(type_error(key));
  return v->get<bool>();
}

Result<std::optional<std::string>> get_opt_string(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(type_error(key));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> get_opt_bool(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return fail(type_error(key));
  return std::optional<bool>(v->get<bool>());
}

namespace {

template <class J>
bool holds_marked(const J& v) {
  if (v.is_string()) return converts(v.template get_ref<const std::string&>());
  if (v.is_structured())
    for (const J& e : v)
      if (holds_marked(e)) return true;
  return false;
}

template <class J>
void make_outgoing(J& v) {
  if (v.is_string()) v = outgoing(v.template get_ref<const std::string&>());
  if (v.is_structured())
    for (J& e : v) make_outgoing(e);
}

// A value that holds a marked text of the program is written as it leaves the program;
// the copy is made only then, since values may hold secrets. Other invalid UTF-8 still
// fails the dump.
template <class J>
std::string dump(const J& v) {
  if (!holds_marked(v)) return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  J copy = v;
  make_outgoing(copy);
  return copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace

std::string dump_compact(const OrderedJson& v) { return dump(v); }
std::string dump_compact(const Json& v) { return dump(v); }

std::string quote(std::string_view text) { return dump(Json(std::string(text))); }

}  // namespace qv::json
