// ngtcp2 plumbing shared by the client connection (quic.cpp) and the loopback QUIC server
// of the tests: clock, timer wait, the callbacks both roles take from ngtcp2's crypto
// library, and the send queue of one stream. This header brings ngtcp2's pre-1.0 API with
// it, so nothing else includes it; the program's code uses quic.hpp.
// Not thread-safe: each piece belongs to the connection that drives it.
#pragma once

#include <ngtcp2/ngtcp2.h>
#include <time.h>

#include <cstdint>
#include <deque>
#include <string>

namespace qv_net::quic::engine {

// Steady time in nanoseconds, ngtcp2's timestamp.
ngtcp2_tstamp now();

// The ppoll wait until `expiry` (UINT64_MAX: none, nullptr returned).
const timespec* wait_until(ngtcp2_tstamp expiry, timespec& storage);

// Packet protection, key updates and version negotiation from ngtcp2's crypto library,
// random numbers and new connection IDs from GnuTLS. Each role adds its own.
void set_shared_callbacks(ngtcp2_callbacks& cb);

// Bytes queued on one stream. ngtcp2 keeps pointers into written data until it is
// acknowledged, so each chunk keeps its address until then (a deque of strings never moves
// the bytes of its elements).
class SendQueue {
 public:
  static constexpr std::size_t kMaxVecs = 16;

  void push(std::string bytes);
  // Vectors over the bytes not yet handed to ngtcp2, oldest first; their total in `bytes`.
  std::size_t unwritten(ngtcp2_vec (&vecs)[kMaxVecs], std::uint64_t& bytes);
  void wrote(std::uint64_t n) { written_ += n; }
  // Drops the chunks that lie wholly below `offset`.
  void acked_to(std::uint64_t offset);

  std::uint64_t written() const { return written_; }
  std::uint64_t end() const { return end_; }

 private:
  std::deque<std::string> chunks_;
  std::uint64_t base_ = 0;     // stream offset of chunks_.front()
  std::uint64_t written_ = 0;  // handed to ngtcp2
  std::uint64_t end_ = 0;      // queued
};

}  // namespace qv_net::quic::engine
