// QUIC client on ngtcp2 0.12 + GnuTLS 3.7.
//
// Index:
//   ---- connection state ---- Impl, helpers that end the connection
//   ---- ngtcp2 callbacks ----
//   ---- driver ----           the thread that moves packets and fires timers
//   ---- public calls ----     connect, open_stream, write, read, close
//
// Locking: every ngtcp2 and GnuTLS call happens under Impl::mu, on the driver thread or
// on a caller's thread; ngtcp2 calls its callbacks from inside read_pkt/writev_stream, so
// the callbacks only record state and never write or close (ngtcp2 forbids re-entry).
#include "qv_net/quic.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "qv/fd.hpp"
#include "qv_net/verifier.hpp"

namespace qv_net {

using namespace std::chrono_literals;
using quic::ConnectionEnded;

namespace {

constexpr std::size_t kMaxDatagramBytes = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE;
// Larger than any UDP payload, so recv cannot cut a datagram short.
constexpr std::size_t kReceiveBufferBytes = 65536;
// ngtcp2's flow-control defaults are zero. A stream window of 256 KiB holds several
// frames of the largest size (65540 bytes) before the reader must catch up.
constexpr std::uint64_t kConnectionWindowBytes = 1 << 20;
constexpr std::uint64_t kStreamWindowBytes = 256 << 10;
// QUIC requires at least 8 bytes for the destination ID a client makes up for its first packet.
constexpr std::size_t kDcidBytes = 16;
constexpr std::size_t kScidBytes = 8;
// Datagrams read before the driver writes again, so a flood cannot starve acknowledgements.
constexpr int kReadBurst = 64;
// Chunks beyond this count wait for a later turn of the loop in flush().
constexpr std::size_t kMaxWriteVecs = 16;
constexpr std::uint8_t kAlertNoApplicationProtocol = 120;

// Every timestamp handed to ngtcp2 here comes from this clock, so the expiry times it returns can
// be compared directly with a new reading.
ngtcp2_tstamp timestamp() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(quic::Clock::now().time_since_epoch()).count());
}

ngtcp2_duration to_ngtcp2(std::chrono::milliseconds d) {
  return static_cast<ngtcp2_duration>(d.count()) * NGTCP2_MILLISECONDS;
}

// The ConnectionEnded tag lets callers tell by find<ConnectionEnded>() that the connection is
// over, and why, without reading the text.
qv::Error ended_error(ConnectionEnded::Why why, std::string text) {
  ConnectionEnded tag;
  tag.why = why;
  return qv::Error(std::move(text), std::move(tag));
}

std::string tls_alert_text(std::uint8_t alert) {
  const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
  // GnuTLS returns null for an alert it does not know; the number then stands alone.
  return "TLS alert " + std::to_string(alert) + (name ? std::string(" (") + name + ")" : std::string());
}

// The peer's CONNECTION_CLOSE as an error that says who closed and why.
qv::Error peer_closed(const ngtcp2_connection_close_error& e) {
  ConnectionEnded tag;
  tag.why = ConnectionEnded::Why::ClosedByPeer;
  tag.application = e.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
  tag.code = e.error_code;
  // The reason is bytes with a length, not a terminated string, and is copied so that the error
  // does not depend on ngtcp2's memory.
  tag.reason.assign(reinterpret_cast<const char*>(e.reason), e.reasonlen);
  std::string text = "connection closed by peer: ";
  if (tag.application) {
    text += "application error " + std::to_string(e.error_code);
  } else {
    char code[24];
    std::snprintf(code, sizeof code, "0x%llx", static_cast<unsigned long long>(e.error_code));
    // Code 0x178, for example, is printed in hex and then named as TLS alert 120, since 0x178 -
    // 0x100 = 0x78.
    text += std::string("transport error ") + code;
    // CRYPTO_ERROR carries the TLS alert in its low byte.
    if (e.error_code >= 0x100 && e.error_code <= 0x1ff)
      text += ", " + tls_alert_text(static_cast<std::uint8_t>(e.error_code - 0x100));
  }
  if (!tag.reason.empty()) text += ": " + tag.reason;
  return qv::Error(std::move(text), std::move(tag));
}

}  // namespace

// ---- connection state ----

namespace quic {

// State shared by the caller threads and the driver thread. ngtcp2 and GnuTLS hold raw pointers to
// this object and its members, so it must keep its address; it lives behind a unique_ptr and is
// not moved. The first group of fields is filled in by connect() before the driver starts.
struct Connection::Impl {
  // Constant after construction
  qv::Fd sock;
  qv::Fd wake;  // eventfd: callers poke the driver after queueing work
  SocketAddress local;
  SocketAddress remote;
  sockaddr_storage local_sa{}, remote_sa{};  // ngtcp2's path points into these
  socklen_t local_len = 0, remote_len = 0;
  std::shared_ptr<const QuicClientConfig> config;
  std::string alpn;  // config->alpn's one entry
  std::string server_name;
  // Uses this object until it ends, so ~Connection joins it before the Impl is destroyed.
  std::thread driver;

  std::mutex mu;
  std::condition_variable_any cv;  // any change a caller may wait for
  // Guarded by mu
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t cred = nullptr;
  // The GnuTLS session points here, and user_data leads from here back to this Impl.
  ngtcp2_crypto_conn_ref conn_ref{};
  ngtcp2_path_storage path{};
  bool handshake_ok = false;
  bool stopping = false;
  std::optional<qv::Error> ended;    // set once; the connection is over
  std::optional<qv::Error> refusal;  // why our side refused the handshake (verifier, ALPN)
  // Tells an ALPN refusal apart from other callback failures in on_read_error; `refusal` is set
  // whenever this is.
  bool alpn_refused = false;
  // Stays -1 until open_stream() succeeds; the connection carries one stream.
  std::int64_t sid = -1;
  // Send side. ngtcp2 keeps pointers into written data until it is acknowledged, so
  // chunks keep their addresses until then (a deque of strings never moves their bytes).
  std::deque<std::string> out;
  // The three offsets keep out_base <= out_written <= out_end. With chunks of 100 and 50 bytes and
  // 120 bytes handed over, they are 0, 120 and 150.
  std::uint64_t out_base = 0;     // stream offset of out.front()
  std::uint64_t out_written = 0;  // handed to ngtcp2
  std::uint64_t out_end = 0;      // queued by callers
  // Set when the peer stops or closes our sending side. Reading may go on, so this is kept apart
  // from `ended`.
  std::optional<qv::Error> write_failed;
  // Receive side.
  std::string in;
  // The peer has sent its last byte, though some may still wait in `in`.
  bool in_fin = false;
  bool stream_closed = false;
  std::optional<std::uint64_t> in_reset;

  // The connection goes first because it uses the session, and the credentials last because the
  // session refers to them. Each may still be null when setup() failed half-way.
  ~Impl() {
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
    if (cred) gnutls_certificate_free_credentials(cred);
  }

  // The write can be ignored when it fails: a non-blocking eventfd refuses only when its counter
  // is full, and then it is readable and wakes the driver anyway.
  void poke() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
  }

  void send_datagram(const std::uint8_t* data, std::size_t len) const {
    // UDP may drop: a failed send is a lost packet, and loss recovery resends it.
    ssize_t n;
    // MSG_DONTWAIT matters because callers hold mu; a full socket buffer must not stall the other
    // threads.
    do {
      n = ::send(sock.get(), data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
  }

  // Ends the connection with `err`; when `close` is given, the peer is told first.
  void end(qv::Error err, const ngtcp2_connection_close_error* close = nullptr) {
    // The first cause wins. A later failure, or the close() in the destructor, neither replaces
    // the error nor sends a second close packet.
    if (ended) return;
    if (close && conn) {
      std::uint8_t pkt[kMaxDatagramBytes];
      ngtcp2_path_storage ps;
      ngtcp2_path_storage_zero(&ps);
      ngtcp2_pkt_info pi{};
      // A result of zero or less means there is no packet to send; the connection is still marked
      // as ended below.
      const auto n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, pkt, sizeof pkt, close, timestamp());
      if (n > 0) send_datagram(pkt, static_cast<std::size_t>(n));
    }
    ended = std::move(err);
    cv.notify_all();
  }

  // The peer gets the transport error code that ngtcp2 maps `rv` to, while the local caller gets
  // `what` with ngtcp2's text.
  void fail_liberr(int rv, std::string_view what) {
    ngtcp2_connection_close_error e;
    ngtcp2_connection_close_error_set_transport_error_liberr(&e, rv, nullptr, 0);
    end(ended_error(ConnectionEnded::Why::Failed, std::string(what) + ": " + ngtcp2_strerror(rv)), &e);
  }

  // Turns a failed read into the end of the connection; every branch leads to end(), so receive()
  // can stop right after it.
  void on_read_error(int rv) {
    switch (rv) {
      // The peer has sent its CONNECTION_CLOSE. A draining endpoint must not send packets, so no
      // close is passed to end().
      case NGTCP2_ERR_DRAINING: {
        ngtcp2_connection_close_error e;
        ngtcp2_conn_get_connection_close_error(conn, &e);
        end(peer_closed(e));
        return;
      }
      case NGTCP2_ERR_DROP_CONN:
        end(ended_error(ConnectionEnded::Why::Failed, "connection dropped"));
        return;
      // The peer is sent the alert GnuTLS raised. Locally, a refusal recorded by verify_peer is
      // preferred, so the caller sees the verifier's own reason and not just an alert number.
      case NGTCP2_ERR_CRYPTO: {
        const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn);
        ngtcp2_connection_close_error e;
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&e, alert, nullptr, 0);
        end(refusal ? *refusal : ended_error(ConnectionEnded::Why::Failed, "TLS handshake failed: " + tls_alert_text(alert)),
            &e);
        return;
      }
      case NGTCP2_ERR_CALLBACK_FAILURE:
        // The TLS handshake itself succeeded here, so there is no alert to fetch; the one for a
        // missing protocol is supplied by hand.
        if (alpn_refused) {
          ngtcp2_connection_close_error e;
          ngtcp2_connection_close_error_set_transport_error_tls_alert(&e, kAlertNoApplicationProtocol, nullptr, 0);
          end(*refusal, &e);
          return;
        }
        [[fallthrough]];
      default:
        fail_liberr(rv, "QUIC packet refused");
    }
  }

  void on_acked(std::uint64_t end_offset) {
    // A chunk goes only when all its bytes are acknowledged. With chunks of 100 and 50 bytes, an
    // end offset of 120 drops the first; the second stays whole until 150.
    while (!out.empty() && out_base + out.front().size() <= end_offset) {
      out_base += out.front().size();
      out.pop_front();
    }
  }

  // Unwritten stream bytes as vectors into the queued chunks.
  std::size_t pending_vecs(ngtcp2_vec* vecs) {
    std::size_t n = 0;
    std::uint64_t pos = out_base;
    for (auto& chunk : out) {
      const std::uint64_t chunk_end = pos + chunk.size();
      if (chunk_end > out_written) {
        // Resumes inside a partly written chunk. With chunks of 100 and 50 bytes and 120 written,
        // the first is passed over and the second starts at 100, so skip is 20 and the vector
        // covers the last 30 bytes.
        const std::size_t skip = out_written > pos ? static_cast<std::size_t>(out_written - pos) : 0;
        vecs[n].base = reinterpret_cast<std::uint8_t*>(chunk.data()) + skip;
        vecs[n].len = chunk.size() - skip;
        if (++n == kMaxWriteVecs) break;
      }
      pos = chunk_end;
    }
    return n;
  }

  // Writes every packet ngtcp2 has ready (stream data, acknowledgements, keep-alives).
  void flush() {
    // Must be called with mu held. After `ended` is set nothing more may be written.
    if (ended || !conn) return;
    std::uint8_t pkt[kMaxDatagramBytes];
    bool stream_blocked = false;
    const ngtcp2_tstamp now = timestamp();
    // Each turn either adds to the packet being built in `pkt`, sends a finished one, or learns
    // that the stream can take no more. The loop ends when ngtcp2 has nothing to send.
    for (;;) {
      ngtcp2_vec vecs[kMaxWriteVecs];
      std::size_t nvecs = 0;
      // With no vectors the call below passes stream -1, so acknowledgements and other control
      // frames still go out when the stream is blocked or shut.
      if (sid >= 0 && !stream_blocked && !write_failed) nvecs = pending_vecs(vecs);
      ngtcp2_path_storage ps;
      ngtcp2_path_storage_zero(&ps);
      ngtcp2_pkt_info pi{};
      // ngtcp2 leaves this at -1 when the packet took no stream data.
      ngtcp2_ssize datalen = -1;
      const auto n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, pkt, sizeof pkt, &datalen,
                                               NGTCP2_WRITE_STREAM_FLAG_MORE, nvecs ? sid : -1, vecs, nvecs, now);
      if (n < 0) {
        switch (n) {
          // The bytes were taken but the packet still has room and is not finished. The next turn
          // must call again with the same buffer, either with the remaining data or with stream
          // -1, which completes the packet.
          case NGTCP2_ERR_WRITE_MORE:
            out_written += static_cast<std::uint64_t>(datalen);
            continue;
          // Flow control allows no more stream data. It is not offered again in this flush; a
          // later one tries afresh, once the peer may have opened its window.
          case NGTCP2_ERR_STREAM_DATA_BLOCKED:
            stream_blocked = true;
            continue;
          // Setting write_failed also makes the next turns pass no stream data, so the loop does
          // not meet this error again and again.
          case NGTCP2_ERR_STREAM_SHUT_WR:
          case NGTCP2_ERR_STREAM_NOT_FOUND:
            if (!write_failed) write_failed = qv::Error("stream closed for writing by the peer");
            cv.notify_all();
            continue;
          default:
            fail_liberr(static_cast<int>(n), "QUIC write failed");
            return;
        }
      }
      if (datalen > 0) out_written += static_cast<std::uint64_t>(datalen);
      // Nothing is ready, or the congestion window is full. The driver calls again after the next
      // packet or timer.
      if (n == 0) break;
      send_datagram(pkt, static_cast<std::size_t>(n));
    }
    // No ngtcp2_conn_update_pkt_tx_time: 0.12 paces from the initial RTT estimate (333 ms),
    // which holds the first request after the handshake back by about 20 ms. Messages here
    // are small; the congestion window still bounds what is in flight.
    cv.notify_all();
  }

  void receive() {
    std::uint8_t buf[kReceiveBufferBytes];
    // Stops early once a packet has ended the connection. An interrupted or refused recv also uses
    // up a turn, so the loop stays bounded.
    for (int i = 0; i < kReadBurst && !ended; ++i) {
      const ssize_t n = ::recv(sock.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        // An ICMP unreachable shows as ECONNREFUSED on a connected socket; a closed port
        // is treated like silence, so the caller's time limit decides.
        if (errno == ECONNREFUSED) continue;
        // Usually EAGAIN, the socket being empty; the driver returns to its poll.
        return;
      }
      ngtcp2_pkt_info pi{};
      const int rv = ngtcp2_conn_read_pkt(conn, &path.path, &pi, buf, static_cast<std::size_t>(n), timestamp());
      if (rv != 0) {
        on_read_error(rv);
        return;
      }
    }
  }

  // Lets ngtcp2 act on a due timer, such as loss detection. Packets that become ready are sent by
  // the flush() at the top of the driver's next turn.
  void on_expiry() {
    const int rv = ngtcp2_conn_handle_expiry(conn, timestamp());
    if (rv == 0) return;
    // An idle connection ends silently in QUIC, so no close packet is sent.
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
      end(ended_error(ConnectionEnded::Why::TimedOut, "connection timed out: no packets from the peer"));
      return;
    }
    fail_liberr(rv, "QUIC timer");
  }

  void run();
};

// ---- ngtcp2 callbacks ----

namespace {

using Impl = Connection::Impl;

// The pointer is the Impl that setup() gave to ngtcp2_conn_client_new.
Impl& of(void* user_data) { return *static_cast<Impl*>(user_data); }

int on_handshake_completed(ngtcp2_conn*, void* user_data) {
  Impl& c = of(user_data);
  // GnuTLS does not refuse a server that selects no protocol even when ALPN is
  // mandatory, so the choice is checked here.
  gnutls_datum_t proto{};
  // The call fails when the server selected nothing; a selected name must equal ours byte for
  // byte.
  const bool ok = gnutls_alpn_get_selected_protocol(c.session, &proto) == 0 &&
                  std::string_view(reinterpret_cast<const char*>(proto.data), proto.size) == c.alpn;
  if (!ok) {
    c.alpn_refused = true;
    c.refusal = ended_error(ConnectionEnded::Why::Failed, "peer selected no application protocol \"" + c.alpn + "\"");
    // ngtcp2_conn_read_pkt returns this code to receive(), and on_read_error then ends the
    // connection with c.refusal.
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  // connect() waits for this flag. The callback does not notify; the driver does so after
  // receive().
  c.handshake_ok = true;
  return 0;
}

int on_recv_stream_data(ngtcp2_conn* conn, uint32_t flags, int64_t stream_id, uint64_t, const uint8_t* data,
                        size_t datalen, void* user_data, void*) {
  Impl& c = of(user_data);
  if (stream_id != c.sid) {
    // Not ours (the peer may open none); keep the window open so nothing stalls.
    ngtcp2_conn_extend_max_stream_offset(conn, stream_id, datalen);
    ngtcp2_conn_extend_max_offset(conn, datalen);
    return 0;
  }
  // The windows are not extended here but in read(), as bytes are consumed, so the stream window
  // limits how much this buffer can hold.
  c.in.append(reinterpret_cast<const char*>(data), datalen);
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) c.in_fin = true;
  return 0;
}

int on_acked_stream_data_offset(ngtcp2_conn*, int64_t stream_id, uint64_t offset, uint64_t datalen, void* user_data,
                                void*) {
  Impl& c = of(user_data);
  // ngtcp2 reports acknowledged data in order and without gaps, so the sum is the end of
  // everything acknowledged so far.
  if (stream_id == c.sid) c.on_acked(offset + datalen);
  return 0;
}

int on_stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t app_error_code, void* user_data, void*) {
  Impl& c = of(user_data);
  // read() reports a reset before any bytes still buffered.
  if (stream_id == c.sid) c.in_reset = app_error_code;
  return 0;
}

int on_stream_stop_sending(ngtcp2_conn*, int64_t stream_id, uint64_t app_error_code, void* user_data, void*) {
  Impl& c = of(user_data);
  // Keeps the first reason, so an earlier failure is not overwritten.
  if (stream_id == c.sid && !c.write_failed)
    c.write_failed = qv::Error("stream stopped by the peer: code " + std::to_string(app_error_code));
  return 0;
}

int on_stream_close(ngtcp2_conn*, uint32_t, int64_t stream_id, uint64_t, void* user_data, void*) {
  Impl& c = of(user_data);
  // read() needs this to stop waiting when the stream closes with neither a FIN nor a reset.
  if (stream_id == c.sid) c.stream_closed = true;
  return 0;
}

void on_rand(uint8_t* dest, size_t destlen, const ngtcp2_rand_ctx*) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, destlen); }

// Both the connection ID and its stateless reset token must be unpredictable; if the random source
// fails, the callback reports failure, which ends the connection.
int on_get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void*) {
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  cid->datalen = cidlen;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

// How ngtcp2's crypto library gets from a GnuTLS session to the connection it belongs to.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Impl*>(ref->user_data)->conn; }

// GnuTLS calls this during the handshake, inside ngtcp2_conn_read_pkt and so with mu held. A
// non-zero result fails the handshake, which reaches on_read_error as NGTCP2_ERR_CRYPTO with the
// refusal already stored.
int verify_peer(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  Impl& c = *static_cast<Impl*>(ref->user_data);
  auto verdict = verify_gnutls_peer(*c.config->verifier, session);
  if (!verdict) {
    c.refusal = std::move(verdict.error()).with(ConnectionEnded{});
    return -1;
  }
  return 0;
}

// The ngtcp2_crypto_* entries do the TLS and packet protection work; the on_* entries supply
// randomness and record events in the Impl.
ngtcp2_callbacks client_callbacks() {
  ngtcp2_callbacks cb{};
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.handshake_completed = on_handshake_completed;
  cb.recv_stream_data = on_recv_stream_data;
  cb.acked_stream_data_offset = on_acked_stream_data_offset;
  cb.stream_reset = on_stream_reset;
  cb.stream_stop_sending = on_stream_stop_sending;
  cb.stream_close = on_stream_close;
  cb.rand = on_rand;
  cb.get_new_connection_id = on_get_new_connection_id;
  return cb;
}

qv::Error gnutls_error(int rv, std::string_view what) {
  return qv::Error(std::string(what) + ": " + gnutls_strerror(rv));
}

// Session, credentials and the connection itself; the socket is already connected.
qv::Status setup(Impl& c) {
  // Every object is stored in `c` as soon as it exists, so an early return leaves the freeing to
  // ~Impl.
  int rv = gnutls_certificate_allocate_credentials(&c.cred);
  if (rv != 0) return qv::fail(gnutls_error(rv, "TLS credentials"));
  // QUIC does not use TLS's EndOfEarlyData message, hence the second flag.
  rv = gnutls_init(&c.session, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv != 0) return qv::fail(gnutls_error(rv, "TLS session"));
  if (ngtcp2_crypto_gnutls_configure_client_session(c.session) != 0) return qv::fail("TLS session for QUIC");
  rv = gnutls_priority_set_direct(c.session, c.config->tls_priority.c_str(), nullptr);
  if (rv != 0) return qv::fail(gnutls_error(rv, "TLS priorities"));
  c.conn_ref.get_conn = get_conn;
  c.conn_ref.user_data = &c;
  // Gives the session its way back: session pointer to conn_ref to Impl, as followed by
  // verify_peer and get_conn.
  gnutls_session_set_ptr(c.session, &c.conn_ref);
  rv = gnutls_credentials_set(c.session, GNUTLS_CRD_CERTIFICATE, c.cred);
  if (rv != 0) return qv::fail(gnutls_error(rv, "TLS credentials"));
  gnutls_session_set_verify_function(c.session, verify_peer);
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(c.alpn.data()), static_cast<unsigned>(c.alpn.size())};
  rv = gnutls_alpn_set_protocols(c.session, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  if (rv != 0) return qv::fail(gnutls_error(rv, "TLS application protocol"));
  rv = gnutls_server_name_set(c.session, GNUTLS_NAME_DNS, c.server_name.data(), c.server_name.size());
  if (rv != 0) return qv::fail(gnutls_error(rv, "TLS server name"));

  ngtcp2_path_storage_init(&c.path, reinterpret_cast<sockaddr*>(&c.local_sa), c.local_len,
                           reinterpret_cast<sockaddr*>(&c.remote_sa), c.remote_len, nullptr);
  ngtcp2_cid dcid{}, scid{};
  dcid.datalen = kDcidBytes;
  scid.datalen = kScidBytes;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen) != 0 ||
      gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen) != 0)
    return qv::fail("OS random source unavailable");

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp();
  // The caller's Until bounds the handshake; ngtcp2's own limit would only compete.
  settings.handshake_timeout = UINT64_MAX;
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_data = kConnectionWindowBytes;
  // "Local" covers the stream opened here, "remote" those a peer would open.
  params.initial_max_stream_data_bidi_local = kStreamWindowBytes;
  params.initial_max_stream_data_bidi_remote = kStreamWindowBytes;
  params.max_idle_timeout = to_ngtcp2(c.config->transport.max_idle_timeout);
  const ngtcp2_callbacks callbacks = client_callbacks();
  rv = ngtcp2_conn_client_new(&c.conn, &dcid, &scid, &c.path.path, NGTCP2_PROTO_VER_V1, &callbacks, &settings, &params,
                              nullptr, &c);
  if (rv != 0) return qv::fail(std::string("QUIC connection: ") + ngtcp2_strerror(rv));
  // The crypto callbacks find the TLS session through this handle, so it must be set before the
  // driver's first flush starts the handshake.
  ngtcp2_conn_set_tls_native_handle(c.conn, c.session);
  // An interval of zero leaves keep-alives off.
  if (c.config->transport.keep_alive_interval.count() > 0)
    ngtcp2_conn_set_keep_alive_timeout(c.conn, to_ngtcp2(c.config->transport.keep_alive_interval));
  return {};
}

// Waits on c.cv until `ready` or the Until gives up.
template <class Pred>
qv::Status wait_until(Impl& c, std::unique_lock<std::mutex>& lk, const Until& until, std::string_view what, Pred ready) {
  // A deadline of max() means no time limit, so the untimed wait is used. Both forms also wake on
  // a stop request.
  const bool ok = until.deadline == Clock::time_point::max() ? c.cv.wait(lk, until.stop, ready)
                                                              : c.cv.wait_until(lk, until.stop, until.deadline, ready);
  // `ok` is the predicate's last result, so a condition that comes true just as time runs out
  // still counts as success.
  if (ok) return {};
  // Checked before the time-out, so a stop request is reported as Interrupted even when the
  // deadline has passed too.
  if (until.stop.stop_requested()) return qv::fail_io(qv::IoKind::Interrupted, std::string(what) + " cancelled");
  return qv::fail_io(qv::IoKind::TimedOut, std::string(what) + " timed out");
}

}  // namespace

// ---- driver ----

void Connection::Impl::run() {
  // Holds mu for the whole loop except around ppoll, so callers can change the state only while
  // the driver waits.
  std::unique_lock lk(mu);
  while (!stopping && !ended) {
    // Comes before the wait: the first pass sends the packet that starts the handshake, and later
    // passes send what callers queued and what received packets or timers made ready.
    flush();
    if (ended) break;
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
    // A caller that queues work between this unlock and the ppoll is not missed, because its poke
    // leaves the eventfd readable.
    lk.unlock();

    timespec ts{};
    timespec* tsp = nullptr;
    if (expiry != UINT64_MAX) {
      const ngtcp2_tstamp now = timestamp();
      // An expiry already past gives 0, not an unsigned wrap-around, and ppoll returns at once.
      // With 1500000000 ns left the wait is 1 s and 500000000 ns. With no timer set, tsp stays
      // null and only a descriptor ends the wait.
      const ngtcp2_tstamp left = expiry > now ? expiry - now : 0;
      ts.tv_sec = static_cast<time_t>(left / NGTCP2_SECONDS);
      ts.tv_nsec = static_cast<long>(left % NGTCP2_SECONDS);
      tsp = &ts;
    }
    pollfd fds[2] = {{sock.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    const int pr = ::ppoll(fds, 2, tsp, nullptr);

    lk.lock();
    if (pr > 0 && (fds[1].revents & POLLIN)) {
      // One read takes the counter back to zero, so several pokes cost one wake-up.
      std::uint64_t drained;
      [[maybe_unused]] auto n = ::read(wake.get(), &drained, sizeof drained);
    }
    // close() or the destructor may have run while mu was free.
    if (stopping || ended) break;
    // POLLERR is included because recv is what fetches and clears a pending socket error; left
    // alone, it would make ppoll return at once every time.
    if (pr > 0 && (fds[0].revents & (POLLIN | POLLERR))) receive();
    // The expiry is asked for again because the packets just read may have moved it.
    if (!ended && timestamp() >= ngtcp2_conn_get_expiry(conn)) on_expiry();
    // The ngtcp2 callbacks only set fields, so this is where waiting callers learn of new data, a
    // reset or a finished handshake.
    cv.notify_all();
  }
  cv.notify_all();
}

// ---- public calls ----

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// close() does nothing if the connection has already ended. The flag is set under mu and the poke
// ends a running ppoll; mu must be free again before the join, since the driver needs it to leave
// its loop.
Connection::~Connection() {
  close(0, "");
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
  }
  impl_->poke();
  if (impl_->driver.joinable()) impl_->driver.join();
}

qv::Result<std::shared_ptr<Connection>> Connection::connect(const SocketAddress& bind, const SocketAddress& server,
                                                            std::string_view server_name,
                                                            std::shared_ptr<const QuicClientConfig> config,
                                                            const Until& until) {
  assert(config && config->verifier && config->alpn.size() == 1 && "a QUIC client needs a verifier and one protocol");
  // Nothing listens on port 0: refused at once, as TCP refuses it, not at the handshake's limit.
  if (server.port == 0) return qv::fail_errno(ECONNREFUSED, "connect " + server.to_string());
  auto impl = std::make_unique<Impl>();
  // Copied before `config` is moved from on the next line. GnuTLS is given this string's bytes in
  // setup().
  impl->alpn = config->alpn.front();
  impl->config = std::move(config);
  impl->server_name = std::string(server_name);
  impl->remote = server;

  sockaddr_storage bind_sa, server_sa;
  const socklen_t bind_len = bind.to_sockaddr(bind_sa);
  const socklen_t server_len = server.to_sockaddr(server_sa);
  impl->sock = qv::Fd(::socket(bind_sa.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!impl->sock) return qv::fail_errno(errno, "UDP socket");
  if (::bind(impl->sock.get(), reinterpret_cast<sockaddr*>(&bind_sa), bind_len) != 0)
    return qv::fail_errno(errno, "bind " + bind.to_string());
  // A connected socket lets the kernel pick the source address and filters other senders.
  if (::connect(impl->sock.get(), reinterpret_cast<sockaddr*>(&server_sa), server_len) != 0)
    return qv::fail_errno(errno, "connect " + server.to_string());
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  // Asked only after the connect, when the kernel has settled the source address and port.
  if (::getsockname(impl->sock.get(), reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
    return qv::fail_errno(errno, "local UDP address");
  impl->local = *SocketAddress::from_sockaddr(local);
  impl->local_sa = local;
  impl->local_len = local_len;
  impl->remote_sa = server_sa;
  impl->remote_len = server_len;
  impl->wake = qv::Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!impl->wake) return qv::fail_errno(errno, "eventfd");
  // Runs without mu, as no other thread knows the Impl yet.
  if (auto st = setup(*impl); !st) return std::unexpected(std::move(st.error()));

  // Moving the unique_ptr does not move the Impl, so this reference stays valid.
  Impl& c = *impl;
  // Built before the thread starts, so that each return below destroys it and thereby closes the
  // connection and joins the driver.
  std::shared_ptr<Connection> conn(new Connection(std::move(impl)));
  c.driver = std::thread([&c] { c.run(); });

  // Declared after `conn` and so destroyed first: mu is released before ~Connection locks it on
  // the error returns.
  std::unique_lock lk(c.mu);
  if (auto st = wait_until(c, lk, until, "QUIC handshake", [&] { return c.handshake_ok || c.ended.has_value(); }); !st)
    return std::unexpected(std::move(st.error()));
  // Takes precedence over handshake_ok, since the connection may have completed its handshake and
  // ended before this thread woke.
  if (c.ended) return std::unexpected(*c.ended);
  return conn;
}

qv::Status Connection::open_stream() {
  Impl& c = *impl_;
  std::lock_guard lk(c.mu);
  if (c.ended) return std::unexpected(*c.ended);
  assert(c.sid < 0 && "a QUIC connection carries one stream");
  // Nothing is sent for this alone; the peer learns of the stream from the first bytes written.
  const int rv = ngtcp2_conn_open_bidi_stream(c.conn, &c.sid, nullptr);
  if (rv != 0) return qv::fail(std::string("open stream: ") + ngtcp2_strerror(rv));
  return {};
}

// Returns once ngtcp2 has taken all the bytes, which does not mean the peer has them. After a
// time-out or cancellation the bytes remain queued and may still be sent, so writing them again
// could send them twice.
qv::Status Connection::write(std::string_view bytes, const Until& until) {
  Impl& c = *impl_;
  std::unique_lock lk(c.mu);
  if (c.ended) return std::unexpected(*c.ended);
  assert(c.sid >= 0 && "write before open_stream");
  if (c.write_failed) return std::unexpected(*c.write_failed);
  if (bytes.empty()) return {};
  c.out.emplace_back(bytes);
  c.out_end += bytes.size();
  // The stream offset at which this call's bytes end: with 150 bytes queued before, a write of 50
  // waits for out_written to reach 200. Concurrent writers each wait for their own offset.
  const std::uint64_t target = c.out_end;
  c.poke();
  if (auto st = wait_until(c, lk, until, "QUIC write",
                           [&] { return c.out_written >= target || c.ended || c.write_failed; });
      !st)
    return st;
  // Tested first, so bytes already handed over count as written even if the connection ended
  // before this thread woke.
  if (c.out_written >= target) return {};
  if (c.write_failed) return std::unexpected(*c.write_failed);
  return std::unexpected(*c.ended);
}

// Waits for data, a FIN, a reset, or the end of the stream or connection, then reports them in a
// fixed order. At most `max` bytes are returned, often fewer.
qv::Result<Connection::Chunk> Connection::read(std::size_t max, const Until& until) {
  assert(max > 0);
  Impl& c = *impl_;
  std::unique_lock lk(c.mu);
  assert(c.sid >= 0 && "read before open_stream");
  const auto ready = [&] { return !c.in.empty() || c.in_fin || c.in_reset || c.stream_closed || c.ended; };
  if (auto st = wait_until(c, lk, until, "QUIC read", ready); !st) return std::unexpected(std::move(st.error()));

  const bool closed_here = c.ended && c.ended->find<ConnectionEnded>() &&
                           c.ended->find<ConnectionEnded>()->why == ConnectionEnded::Why::ClosedLocally;
  // After a local close, bytes still buffered are not delivered, unlike after a close by the peer.
  if (closed_here) return std::unexpected(*c.ended);
  if (c.in_reset)
    return std::unexpected(qv::Error("stream reset by peer: code " + std::to_string(*c.in_reset), StreamReset{*c.in_reset}));
  // Bytes that arrived before the peer closed are still delivered.
  if (!c.in.empty()) {
    const std::size_t take = std::min(max, c.in.size());
    Chunk chunk{c.in.substr(0, take), false};
    c.in.erase(0, take);
    // The FIN goes with the last bytes only. With 10 bytes buffered, the FIN received and max 4,
    // three reads return 4, 4 and 2 bytes, and the third has fin set.
    chunk.fin = c.in.empty() && c.in_fin;
    if (!c.ended) {
      // Reopen the window by what the reader consumed, not by what arrived, so a slow
      // reader holds the peer back instead of growing this buffer.
      ngtcp2_conn_extend_max_stream_offset(c.conn, c.sid, take);
      // The connection's window is counted apart from the stream's and must be reopened too, or it
      // would run out after 1 MiB in all.
      ngtcp2_conn_extend_max_offset(c.conn, take);
      // The new limits reach the peer only when the driver flushes.
      c.poke();
    }
    return chunk;
  }
  // in_fin stays set, so further reads keep returning this empty final chunk.
  if (c.in_fin) return Chunk{{}, true};
  if (c.ended) return std::unexpected(*c.ended);
  // Reached when the stream closed without a FIN or a reset having been recorded.
  return qv::fail("stream already closed");
}

// Sends the close from the calling thread and does not wait for queued or unacknowledged bytes,
// which may be lost. Calls after the first have no effect.
void Connection::close(std::uint64_t app_code, std::string_view reason) {
  Impl& c = *impl_;
  std::lock_guard lk(c.mu);
  if (c.ended) return;
  ngtcp2_connection_close_error e;
  ngtcp2_connection_close_error_set_application_error(&e, app_code, reinterpret_cast<const uint8_t*>(reason.data()),
                                                      reason.size());
  c.end(ended_error(ConnectionEnded::Why::ClosedLocally, "connection closed locally"), &e);
  // Wakes the driver so that it sees `ended` and leaves its loop now rather than at the next
  // timer.
  c.poke();
}

// Needs no lock, because connect() sets the address before the driver starts and it does not
// change afterwards.
SocketAddress Connection::local_address() const { return impl_->local; }

}  // namespace quic
}  // namespace qv_net
