// Support IDs as typed: an accepted one is exactly 12 ASCII digits and is its own
// canonical form.
#include <algorithm>
#include <cstdint>

#include "check.hpp"
#include "qv_stream/support_id.hpp"

namespace support = qv_stream::support_runtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto id = support::normalize_id(qv_fuzz::text_of(data, size));
  if (!id) return 0;
  QV_FUZZ_CHECK(id->size() == support::kSupportIdDigits, "an ID of another length");
  QV_FUZZ_CHECK(std::ranges::all_of(*id, [](char c) { return c >= '0' && c <= '9'; }), "an ID with a non-digit");
  QV_FUZZ_CHECK(support::normalize_id(*id) == *id, "the canonical form is not canonical");
  return 0;
}
