// The capture lock names a process to signal, so its reader must take exactly the
// decimal forms of a 32-bit id: an accepted id's plain decimal text reads back as the
// same id.
#include <cstdint>
#include <string>

#include "check.hpp"
#include "qv_stream/hostlock.hpp"

namespace hostlock = qv_stream::hostlock;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pid = hostlock::parse_lock_pid(qv_fuzz::text_of(data, size));
  if (!pid) return 0;
  QV_FUZZ_CHECK(hostlock::parse_lock_pid(std::to_string(*pid)) == pid, "an id's decimal text reads differently");
  QV_FUZZ_CHECK(hostlock::parse_lock_pid(std::to_string(*pid) + "\n") == pid, "a host's written lock reads differently");
  return 0;
}
