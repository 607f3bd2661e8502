// The strict JSON reader (qv/json.hpp) with its duplicate-key policy made explicit, for
// records whose schema decides which repeated keys matter: a repeated member that a
// record does not know is harmless to it, a known one is that record's error.
// Syntax errors say where and what in our own words ("invalid JSON at byte 0:
// unexpected end of input"), never in the parser library's. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qv/error.hpp"
#include "qv/json.hpp"

namespace qv::json {

// What a key that comes twice in one object does.
enum class DuplicateKeys {
  Refuse,  // the text is refused: "duplicate field `k`" (what parse_strict does)
  Report,  // the last value is kept and the repeat listed in Document::repeated
};

// A key that came twice, in the object at JSON Pointer `object` ("" for the top level,
// "/hosts/0" for the first element of the member "hosts").
struct RepeatedKey {
  std::string object;
  std::string key;
  bool operator==(const RepeatedKey&) const = default;
};

struct Document {
  Json value;
  std::vector<RepeatedKey> repeated;  // in the order the repeats appear in the text
};

// parse_strict with the given policy for repeated keys.
Result<Document> parse_document(std::string_view text, DuplicateKeys duplicates, ParseLimits limits = {});

}  // namespace qv::json
