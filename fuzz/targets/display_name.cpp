// Names reported by a host or given to recent connections are cleaned before they are
// stored or shown: the result is valid UTF-8 within the byte limit, holds no control
// character and no surrounding white space, and cleaning it again changes nothing.
#include <cstdint>

#include "check.hpp"
#include "qv/text.hpp"
#include "qv_stream/display_name.hpp"

namespace display_name = qv_stream::display_name;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto name = display_name::sanitize(qv_fuzz::text_of(data, size));
  if (!name) return 0;
  QV_FUZZ_CHECK(!name->empty(), "an empty name");
  QV_FUZZ_CHECK(name->size() <= display_name::kMaxBytes, "a name over the byte limit");
  QV_FUZZ_CHECK(qv::text::valid_utf8(*name), "a name that is not UTF-8");
  QV_FUZZ_CHECK(!qv::text::has_control(*name), "a name with a control character");
  QV_FUZZ_CHECK(qv::text::trim(*name) == *name, "a name with surrounding white space");
  QV_FUZZ_CHECK(display_name::sanitize(*name) == name, "cleaning a clean name changes it");
  return 0;
}
