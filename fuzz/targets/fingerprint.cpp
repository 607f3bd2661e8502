// Pinned certificate fingerprints as typed: the settings check and the transport's
// reader must accept the same texts (or a setting saved as valid fails every connect),
// and an accepted one prints back as its lower-case text.
#include <cstdint>

#include "check.hpp"
#include "qv/text.hpp"
#include "qv_net/fingerprint.hpp"
#include "qv_signal/quic.hpp"
#include "qv_stream/clientconf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qv_fuzz::text_of(data, size);
  const auto fp = qv_signal::quic::parse_fingerprint(text);
  QV_FUZZ_CHECK(fp.has_value() == qv_stream::clientconf::valid_fingerprint(text),
                "the settings check and the transport disagree");
  if (fp) QV_FUZZ_CHECK(qv_net::fingerprint_hex(*fp) == qv::text::ascii_lower(text), "prints back differently");
  return 0;
}
