#include "qv_stream/support_id.hpp"

#include <algorithm>

namespace qv_stream::support_runtime {

qv::Result<std::string> normalize_id(std::string_view typed) {
  // The dropped characters are all ASCII, so filtering bytes equals filtering
  // characters; any other byte, including a UTF-8 lead byte, fails the digit test.
  std::string id;
  for (char c : typed) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-') continue;
    id.push_back(c);
  }
  if (id.size() != kSupportIdDigits || !std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; }))
    return qv::fail(std::string(kInvalidSupportId));
  return id;
}

}  // namespace qv_stream::support_runtime
