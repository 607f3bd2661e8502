/*
 * Shared pieces for driving an ngtcp2 connection: random sources, a nanosecond clock, timer
 * conversion, the common callback table and a buffer for outgoing stream bytes. SendQueue keeps
 * pushed data at absolute stream offsets, hands out the part past written_ as vectors, and drops
 * chunks once acknowledged.
 */
#include "qv_net/quic_engine.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <chrono>

namespace qv_net::quic::engine {

namespace {

void on_rand(uint8_t* dest, size_t destlen, const ngtcp2_rand_ctx*) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, destlen); }

int on_get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void*) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  cid->datalen = cidlen;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

}  // namespace

// A monotonic clock, so wall-clock changes cannot move timers; expiries given to wait_until must
// be on this same scale.
ngtcp2_tstamp now() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

const timespec* wait_until(ngtcp2_tstamp expiry, timespec& storage) {
  // UINT64_MAX is ngtcp2's value for no timer armed, and a null timespec lets a ppoll-style wait
  // block indefinitely.
  if (expiry == UINT64_MAX) return nullptr;
  const ngtcp2_tstamp t = now();
  // The subtraction is unsigned, so a past expiry is clamped to 0 instead of wrapping to a huge
  // wait. With 2.5 s left, storage becomes 2 s and 500000000 ns.
  const ngtcp2_tstamp left = expiry > t ? expiry - t : 0;
  storage.tv_sec = static_cast<time_t>(left / NGTCP2_SECONDS);
  storage.tv_nsec = static_cast<long>(left % NGTCP2_SECONDS);
  return &storage;
}

void set_shared_callbacks(ngtcp2_callbacks& cb) {
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = on_rand;
  cb.get_new_connection_id = on_get_new_connection_id;
}

void SendQueue::push(std::string bytes) {
  end_ += bytes.size();
  chunks_.push_back(std::move(bytes));
}

std::size_t SendQueue::unwritten(ngtcp2_vec (&vecs)[kMaxVecs], std::uint64_t& bytes) {
  std::size_t n = 0;
  bytes = 0;
  std::uint64_t pos = base_;
  for (auto& chunk : chunks_) {
    const std::uint64_t chunk_end = pos + chunk.size();
    if (chunk_end > written_) {
      // Only the chunk that straddles written_ is trimmed. With base_ 100, written_ 105 and chunks
      // of 10 and 20 bytes, the vectors hold 5 and 20 bytes and bytes is 25.
      const std::size_t skip = written_ > pos ? static_cast<std::size_t>(written_ - pos) : 0;
      vecs[n].base = reinterpret_cast<std::uint8_t*>(chunk.data()) + skip;
      vecs[n].len = chunk.size() - skip;
      bytes += vecs[n].len;
      if (++n == kMaxVecs) break;
    }
    pos = chunk_end;
  }
  return n;
}

void SendQueue::acked_to(std::uint64_t offset) {
  // Only whole chunks are freed, and base_ moves with them. With base_ 0 and chunks of 4 and 8
  // bytes, offset 10 frees the first and keeps the second.
  while (!chunks_.empty() && base_ + chunks_.front().size() <= offset) {
    base_ += chunks_.front().size();
    chunks_.pop_front();
  }
}

}  // namespace qv_net::quic::engine
