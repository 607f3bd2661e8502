// The client settings file turned into the viewer's arguments: the list opens with an
// option, and no argument is empty (an empty one would shift the viewer's reading of
// every argument after it).
#include <cstdint>

#include "check.hpp"
#include "qv_stream/clientconf.hpp"

namespace clientconf = qv_stream::clientconf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = clientconf::parse(qv_fuzz::text_of(data, size));
  for (const auto& arg : args) QV_FUZZ_CHECK(!arg.empty(), "an empty argument");
  QV_FUZZ_CHECK(args.empty() || (args.front().starts_with("--") && args.front().size() > 2),
                "arguments that do not open with an option");
  return 0;
}
