// Stream framing of the self-hosted directory: each message is a 4-byte big-endian body
// length followed by the compact JSON body, at most kMaxFrameBody bytes, checked by the
// writer and the reader. (A WebSocket carries the same JSON text without a prefix.)
// FrameReader is a plain value owned by one stream reader; not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "qv/error.hpp"
#include "qv_signal/messages.hpp"

namespace qv_signal {

inline constexpr std::size_t kMaxFrameBody = 65536;
inline constexpr std::size_t kFrameHeaderBytes = 4;

// The request's frame: prefix and compact JSON, one exact-size allocation.
// Fails with "message too large: {} bytes" above kMaxFrameBody.
qv::Result<std::vector<std::uint8_t>> encode(const Request& request);

// The body length a prefix declares; "declared length {} exceeds limit" above the limit.
qv::Result<std::uint32_t> frame_body_length(std::span<const std::uint8_t, kFrameHeaderBytes> prefix);

// Cuts frame bodies out of stream bytes as they arrive. The limit is checked on the prefix,
// before any body buffer is made, so a peer makes it allocate at most kMaxFrameBody per frame.
class FrameReader {
 public:
  // Takes the next stream bytes. After an oversized prefix the reader stays failed and
  // takes no further bytes (it makes no attempt to find the next frame).
  qv::Status push(std::span<const std::uint8_t> bytes);
  // The next complete body, oldest first.
  std::optional<std::vector<std::uint8_t>> pop();
  // True while a frame has begun (some prefix or body bytes) but is not complete: an end of
  // stream now cuts a frame.
  bool mid_frame() const { return header_fill_ > 0; }
  // True when the prefix is complete and the body is still arriving.
  bool in_body() const { return header_fill_ == kFrameHeaderBytes; }

 private:
  std::array<std::uint8_t, kFrameHeaderBytes> header_{};
  std::size_t header_fill_ = 0;
  std::vector<std::uint8_t> body_;
  std::size_t body_fill_ = 0;
  std::deque<std::vector<std::uint8_t>> done_;
  bool failed_ = false;
};

}  // namespace qv_signal
