// What the two file channels to a running host share: the host named by the capture
// lock and the decoding of its records' fields. Internal to qv_stream.
#pragma once

#include <cstdint>

#include "qv/error.hpp"
#include "qv/json.hpp"

namespace qv_stream::host_actions::detail {

// The capture lock's live holder: "no live host" (not connected) when there is none.
qv::Result<std::uint32_t> live_host_pid();

// A decoding failure of a record from the host, kind other with the decoder's text.
qv::Error decode_error(const qv::Error& e);

}  // namespace qv_stream::host_actions::detail
