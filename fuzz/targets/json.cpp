// The strict JSON reader under every record: whatever it accepts must print and read
// back to the same value, and the sorted and the ordered readers must accept the same
// texts. The typed getters run over every member of an accepted object.
#include <cstdint>
#include <string>

#include "check.hpp"
#include "qv/json.hpp"
#include "qv/text.hpp"

namespace json = qv::json;

namespace {

void exercise_getters(const json::Json& obj) {
  for (const auto& [key, value] : obj.items()) {
    (void)json::as_int<std::uint8_t>(value, key);
    (void)json::as_int<std::int32_t>(value, key);
    (void)json::as_int<std::int64_t>(value, key);
    (void)json::as_int<std::uint64_t>(value, key);
    (void)json::get_opt_string(obj, key);
    (void)json::get_opt_bool(obj, key);
    (void)json::get_bool(obj, key);
  }
  (void)json::only_members(obj, {"type", "version"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qv_fuzz::text_of(data, size);

  auto parsed = json::parse_strict(text);
  auto ordered = json::parse_strict_ordered(text);
  QV_FUZZ_CHECK(parsed.has_value() == ordered.has_value(), "the ordered reader disagrees on acceptance");
  if (parsed) {
    QV_FUZZ_CHECK(qv::text::valid_utf8(text), "accepted text that is not UTF-8");
    const std::string printed = json::dump_compact(*parsed);
    auto again = json::parse_strict(printed);
    QV_FUZZ_CHECK(again.has_value(), "printed form does not parse");
    QV_FUZZ_CHECK(*again == *parsed, "printed form parses to another value");
    if (parsed->is_object()) exercise_getters(*parsed);
  }

  // Hand-written bodies quote texts (secrets among them) with quote: the literal must
  // read back to the very text.
  if (qv::text::valid_utf8(text)) {
    auto back = json::parse_strict(json::quote(text));
    QV_FUZZ_CHECK(back.has_value() && back->is_string(), "quoted text does not parse as a string");
    QV_FUZZ_CHECK(back->get<std::string>() == text, "quoted text reads back different");
  }
  return 0;
}
