/*
 * Converts between requests or raw stream bytes and frames made of a big-endian 4-byte length and
 * a body. FrameReader takes chunks cut at arbitrary points through push and queues finished bodies
 * for pop.
 */
#include "qv_signal/framing.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace qv_signal {

qv::Result<std::vector<std::uint8_t>> encode(const Request& request) {
  const std::string body = to_json(request);
  if (body.size() > kMaxFrameBody) return qv::fail("message too large: " + std::to_string(body.size()) + " bytes");
  // The size check above comes first, so an oversized body never reaches the header. A body of 300
  // bytes gives 00 00 01 2C.
  const auto n = static_cast<std::uint32_t>(body.size());
  std::vector<std::uint8_t> frame(kFrameHeaderBytes + body.size());
  frame[0] = static_cast<std::uint8_t>(n >> 24);
  frame[1] = static_cast<std::uint8_t>(n >> 16);
  frame[2] = static_cast<std::uint8_t>(n >> 8);
  frame[3] = static_cast<std::uint8_t>(n);
  std::memcpy(frame.data() + kFrameHeaderBytes, body.data(), body.size());
  return frame;
}

qv::Result<std::uint32_t> frame_body_length(std::span<const std::uint8_t, kFrameHeaderBytes> prefix) {
  // Each byte is widened before shifting, since a byte of 128 or more shifted by 24 would not fit
  // a signed int.
  const std::uint32_t n = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                          (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  if (n > kMaxFrameBody) return qv::fail("declared length " + std::to_string(n) + " exceeds limit");
  return n;
}

qv::Status FrameReader::push(std::span<const std::uint8_t> bytes) {
  if (failed_) return qv::fail("frame reader stopped after an oversized frame");
  while (!bytes.empty()) {
    if (header_fill_ < kFrameHeaderBytes) {
      const std::size_t take = std::min(bytes.size(), kFrameHeaderBytes - header_fill_);
      std::memcpy(header_.data() + header_fill_, bytes.data(), take);
      header_fill_ += take;
      bytes = bytes.subspan(take);
      if (header_fill_ < kFrameHeaderBytes) break;
      auto n = frame_body_length(header_);
      if (!n) {
        // Without a usable length the next frame's start is unknown, so the failure is permanent.
        // Bodies finished earlier can still be popped.
        failed_ = true;
        return std::unexpected(n.error());
      }
      body_.assign(*n, 0);
      body_fill_ = 0;
    }
    // A zero-length body takes nothing here and completes at once, even if the chunk ended with
    // its header.
    const std::size_t take = std::min(bytes.size(), body_.size() - body_fill_);
    if (take) std::memcpy(body_.data() + body_fill_, bytes.data(), take);
    body_fill_ += take;
    bytes = bytes.subspan(take);
    if (body_fill_ == body_.size()) {
      done_.push_back(std::move(body_));
      body_ = {};
      body_fill_ = 0;
      // Reopens the header stage, so the rest of the chunk is read as the next frame.
      header_fill_ = 0;
    }
  }
  return {};
}

std::optional<std::vector<std::uint8_t>> FrameReader::pop() {
  if (done_.empty()) return std::nullopt;
  auto body = std::move(done_.front());
  done_.pop_front();
  return body;
}

}  // namespace qv_signal
