// What the two file channels to a running host share: the host named by the capture
// lock and the decoding of its records' fields. Internal to qv_stream.
#pragma once

#include <cstdint>
#include <utility>

#include "qv/error.hpp"
#include "qv/json.hpp"

namespace qv_stream::host_actions::detail {

// The capture lock's live holder: "no live host" (not connected) when there is none.
qv::Result<std::uint32_t> live_host_pid();

// A decoding failure of a record from the host, kind other with the decoder's text.
qv::Error decode_error(const qv::Error& e);

// Moves a getter's value into `out`, or its error into `err`; chains with &&.
template <class T, class U>
bool take(qv::Result<T> r, U& out, qv::Error& err) {
  if (!r) {
    err = std::move(r.error());
    return false;
  }
  out = std::move(*r);
  return true;
}

}  // namespace qv_stream::host_actions::detail
