// PEM blocks read from identity files: whatever a block decodes to is written by our
// own writer as a block that decodes to the same bytes.
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "qv_net/pem.hpp"

namespace {

// The labels the identity files use.
constexpr std::string_view kLabels[] = {"CERTIFICATE", "PRIVATE KEY"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [choice, text] = qv_fuzz::select(qv_fuzz::text_of(data, size), std::size(kLabels));
  const std::string_view label = kLabels[choice];
  const auto der = qv_net::pem_extract(text, label);
  if (!der) return 0;
  const auto again = qv_net::pem_extract(qv_net::pem_block(label, *der), label);
  QV_FUZZ_CHECK(again == der, "a written block decodes to other bytes");
  return 0;
}
