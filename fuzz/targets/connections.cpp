// The saved-connections file is hand-editable and rewritten on every change: entries
// read from any text must survive a write and a fresh read unchanged (entries without a
// name are never written, so they are left out of the comparison).
#include <algorithm>
#include <cstdint>

#include "check.hpp"
#include "qv/text.hpp"
#include "qv_stream/connections.hpp"

namespace connections = qv_stream::connections;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto entries = connections::parse(qv_fuzz::text_of(data, size));
  std::erase_if(entries, [](const connections::Connection& c) { return qv::text::trim(c.name).empty(); });
  const auto reread = connections::parse(connections::render(entries));
  QV_FUZZ_CHECK(reread == entries, "saved connections read back different after a write");
  return 0;
}
