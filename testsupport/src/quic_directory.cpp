/*
 * Runs a small QUIC server on loopback, with ngtcp2 for the protocol and GnuTLS for TLS. One
 * thread owns the connections: run() waits for datagrams and timers, on_datagram() finds or
 * accepts the connection, and the ngtcp2 callbacks collect requests and queue the handler's
 * QuicSteps. Those steps run only after the packet has been read, and flush() then turns queued
 * bytes into packets. Test threads see requests, closes and handshakes through copies or waits
 * under one mutex.
 */
#include "testsupport/quic_directory.hpp"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "qv_net/identity.hpp"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// QUIC needs TLS 1.3 or later, so older versions are off, and it forbids the extra messages of the
// TLS 1.3 compatibility mode.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:%DISABLE_TLS13_COMPAT_MODE";
constexpr std::size_t kMaxDatagramBytes = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE;
constexpr std::size_t kMaxVecs = 16;

// ngtcp2 expects times that do not go backwards, so each call into it takes its time from this one
// steady clock.
ngtcp2_tstamp timestamp() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

[[noreturn]] void die(const std::string& what) { throw std::runtime_error("QUIC stand-in: " + what); }

// Connections are found by the raw bytes of the client's address, not by QUIC connection ID, so a
// client that changes its port counts as a new peer.
std::string peer_key(const sockaddr_storage& sa, socklen_t len) {
  return std::string(reinterpret_cast<const char*>(&sa), len);
}

}  // namespace

QuicStep QuicStep::frame(std::string_view body) { return send(quic_frame(body)); }

std::string quic_frame(std::string_view body) {
  // The length goes first in big-endian order: a body of 258 bytes gets the prefix 0, 0, 1, 2. It
  // has 32 bits, so a body must be shorter than 4 GiB.
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  out.append(body);
  return out;
}

// One client connection on the server side.
struct ServerConn {
  // Not owned; the Impl holds this connection in its map and outlives it.
  QuicDirectory::Impl* server = nullptr;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  // GnuTLS keeps a pointer to this member to get from a session back to its ngtcp2_conn, so a
  // ServerConn must not move in memory. The unique_ptr in the map sees to that.
  ngtcp2_crypto_conn_ref ref{};
  sockaddr_storage peer{};
  socklen_t peer_len = 0;
  ngtcp2_path_storage path{};
  // The first bidirectional stream the client opens, or -1 until then. Data on other streams is
  // thrown away.
  std::int64_t sid = -1;
  std::string in;
  std::deque<std::string> out;  // stable until acknowledged
  // Offsets in the stream: out_base is where the first chunk in out begins, out_written is how far
  // ngtcp2 has taken bytes, and out_end is the end of what is queued. With chunks of 10 and 20
  // bytes, the first acknowledged and 5 bytes of the second written, they are 10, 15 and 30.
  std::uint64_t out_base = 0, out_written = 0, out_end = 0;
  // fin_queued asks for the end of the stream; fin_sent records that ngtcp2 has taken it, so it is
  // not offered twice.
  bool fin_queued = false, fin_sent = false;
  std::vector<QuicStep> pending;  // queued inside callbacks, run after read_pkt
  // The object stays in the map until run() next sweeps, so references held further up the call
  // chain remain valid.
  bool gone = false;

  ~ServerConn() {
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
  }
};

struct QuicDirectory::Impl {
  // Constant after construction
  Handler handler;
  QuicDirectoryOptions options;
  int sock = -1;
  // An eventfd that the destructor writes to, which gets run() out of ppoll.
  int wake = -1;
  sockaddr_storage local{};
  socklen_t local_len = 0;
  gnutls_certificate_credentials_t cred = nullptr;
  std::array<std::uint8_t, 32> fingerprint{};
  std::thread thread;

  // Stand-in thread only
  std::map<std::string, std::unique_ptr<ServerConn>> conns;
  // Addresses whose datagrams are ignored. Entries are not removed, so such a client meets silence
  // for the rest of the server's life.
  std::set<std::string> vanished;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Guarded by mu
  bool stopping = false;
  // Copied to a connection when its handshake completes, so a change does not affect connections
  // already established.
  std::vector<QuicStep> handshake_steps;
  std::vector<std::string> requests;
  std::vector<PeerClose> closes;
  int handshakes = 0;

  // A datagram that cannot be sent at once is dropped, which QUIC's loss recovery handles like a
  // loss on the network.
  void send_to(const ServerConn& c, const std::uint8_t* data, std::size_t len) const {
    ::sendto(sock, data, len, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&c.peer), c.peer_len);
  }

  // Writes packets until ngtcp2 has no more to send. Passes without stream data matter too, as
  // they carry acknowledgements, handshake messages and closing flow control updates.
  void flush(ServerConn& c) {
    if (c.gone) return;
    std::uint8_t pkt[kMaxDatagramBytes];
    bool blocked = false;
    const ngtcp2_tstamp now = timestamp();
    for (;;) {
      ngtcp2_vec vecs[kMaxVecs];
      std::size_t nvecs = 0;
      std::uint64_t offered = 0;
      std::uint64_t pos = c.out_base;
      if (c.sid >= 0 && !blocked) {
        for (auto& chunk : c.out) {
          const std::uint64_t end = pos + chunk.size();
          if (end > c.out_written && nvecs < kMaxVecs) {
            // Leaves out what ngtcp2 has already taken. With out_base 10, out_written 15 and a
            // chunk of 20 bytes, end is 30 and skip is 5, so 15 bytes are offered.
            const std::size_t skip = c.out_written > pos ? static_cast<std::size_t>(c.out_written - pos) : 0;
            vecs[nvecs].base = reinterpret_cast<std::uint8_t*>(chunk.data()) + skip;
            vecs[nvecs].len = chunk.size() - skip;
            offered += vecs[nvecs].len;
            ++nvecs;
          }
          pos = end;
        }
      }
      // False while more chunks wait than fit into vecs. The FIN has to hold back until a pass
      // that reaches the end of the queue.
      const bool all_offered = c.out_written + offered == c.out_end;
      const bool with_fin = c.sid >= 0 && !blocked && c.fin_queued && !c.fin_sent && all_offered;
      // MORE lets ngtcp2 leave a packet open for further frames, so the loop must keep calling
      // with the same buffer until the packet is finished.
      std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      if (with_fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      const bool use_stream = nvecs > 0 || with_fin;
      ngtcp2_path_storage ps;
      ngtcp2_path_storage_zero(&ps);
      ngtcp2_pkt_info pi{};
      ngtcp2_ssize datalen = -1;
      const auto n = ngtcp2_conn_writev_stream(c.conn, &ps.path, &pi, pkt, sizeof pkt, &datalen, flags,
                                               use_stream ? c.sid : -1, vecs, nvecs, now);
      if (n < 0) {
        // Not a failure: the bytes are in the unfinished packet, and the next pass continues it.
        if (n == NGTCP2_ERR_WRITE_MORE) {
          c.out_written += static_cast<std::uint64_t>(datalen);
          // If only part of the data fitted, the FIN was left out too and is offered again.
          if (with_fin && static_cast<std::uint64_t>(datalen) == offered) c.fin_sent = true;
          continue;
        }
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
          // The stream takes nothing now, but a packet already begun may still need finishing, so
          // the loop goes on without the stream.
          blocked = true;
          continue;
        }
        c.gone = true;
        return;
      }
      // datalen stays -1 when the packet holds no stream frame, while 0 can mean a FIN without
      // data.
      if (datalen >= 0) {
        c.out_written += static_cast<std::uint64_t>(datalen);
        if (with_fin && static_cast<std::uint64_t>(datalen) == offered) c.fin_sent = true;
      }
      // Nothing is left to send, or congestion control holds it back; a later datagram or timer
      // calls flush again.
      if (n == 0) break;
      send_to(c, pkt, static_cast<std::size_t>(n));
    }
  }

  // Marks the connection gone even when no close packet could be written, so the next sweep in
  // run() removes it.
  void close_conn(ServerConn& c, const ngtcp2_connection_close_error& e) {
    std::uint8_t pkt[kMaxDatagramBytes];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const auto n = ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, pkt, sizeof pkt, &e, timestamp());
    if (n > 0) send_to(c, pkt, static_cast<std::size_t>(n));
    c.gone = true;
  }

  void run_steps(ServerConn& c) {
    // The list is moved out so that the loop runs over a vector nothing else changes, and clear()
    // puts the moved-from one into a known state.
    auto steps = std::move(c.pending);
    c.pending.clear();
    for (auto& step : steps) {
      if (c.gone) return;
      switch (step.kind) {
        case QuicStep::Kind::Send:
          c.out_end += step.bytes.size();
          c.out.push_back(std::move(step.bytes));
          break;
        case QuicStep::Kind::Fin:
          c.fin_queued = true;
          break;
        case QuicStep::Kind::Reset:
          // Earlier Send steps have only queued their bytes, and after the reset the stream takes
          // no more, so they are offered first.
          flush(c);
          ngtcp2_conn_shutdown_stream_write(c.conn, c.sid, step.code);
          break;
        case QuicStep::Kind::Close: {
          // Nothing can follow the close packet, so earlier replies are written before it.
          flush(c);
          ngtcp2_connection_close_error e;
          ngtcp2_connection_close_error_set_application_error(
              &e, step.code, reinterpret_cast<const std::uint8_t*>(step.reason.data()), step.reason.size());
          close_conn(c, e);
          break;
        }
        case QuicStep::Kind::Vanish:
          // No packet tells the client, which has to find out through its own timeout.
          vanished.insert(peer_key(c.peer, c.peer_len));
          c.gone = true;
          break;
      }
    }
  }

  // Keeps what the peer gave as its reason for closing, with a flag that tells an application
  // error from a transport one. The reason is copied by length, as it need not end in a null byte.
  void record_close(ServerConn& c) {
    ngtcp2_connection_close_error e;
    ngtcp2_conn_get_connection_close_error(c.conn, &e);
    std::lock_guard lk(mu);
    closes.push_back(PeerClose{e.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION, e.error_code,
                               std::string(reinterpret_cast<const char*>(e.reason), e.reasonlen)});
    cv.notify_all();
  }

  ServerConn* accept(const std::uint8_t* data, std::size_t len, const sockaddr_storage& peer, socklen_t peer_len);
  void on_datagram(const std::uint8_t* data, std::size_t len, const sockaddr_storage& peer, socklen_t peer_len);
  void run();
};

namespace {

using Impl = QuicDirectory::Impl;

ServerConn& of(void* user_data) { return *static_cast<ServerConn*>(user_data); }

int on_handshake_completed(ngtcp2_conn*, void* user_data) {
  ServerConn& c = of(user_data);
  std::lock_guard lk(c.server->mu);
  ++c.server->handshakes;
  // Copied rather than moved, because each later connection gets the same steps.
  c.pending.insert(c.pending.end(), c.server->handshake_steps.begin(), c.server->handshake_steps.end());
  return 0;
}

int on_stream_open(ngtcp2_conn*, int64_t stream_id, void* user_data) {
  ServerConn& c = of(user_data);
  // The low two bits of a stream ID tell its kind, and 0 is a bidirectional stream opened by the
  // client: IDs 0 and 4 qualify, 2 does not.
  if (c.sid < 0 && (stream_id & 0x3) == 0) c.sid = stream_id;
  return 0;
}

int on_recv_stream_data(ngtcp2_conn* conn, uint32_t, int64_t stream_id, uint64_t, const uint8_t* data, size_t datalen,
                        void* user_data, void*) {
  ServerConn& c = of(user_data);
  // The stand-in consumes everything at once.
  ngtcp2_conn_extend_max_stream_offset(conn, stream_id, datalen);
  // Credit is given back for ignored streams as well, or their data would use up the connection's
  // window.
  ngtcp2_conn_extend_max_offset(conn, datalen);
  if (stream_id != c.sid) return 0;
  c.in.append(reinterpret_cast<const char*>(data), datalen);
  // One call may bring part of a request or several at once, so whole frames are cut from the
  // front while there are enough bytes. For 0, 0, 0, 2, 'h', 'i' the length n is 2 and six bytes
  // are removed.
  while (c.in.size() >= 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.in.data());
    const std::size_t n = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
    if (c.in.size() < 4 + n) break;
    std::string body = c.in.substr(4, n);
    c.in.erase(0, 4 + n);
    {
      // The request is recorded before the handler runs, so wait_for_requests() may return before
      // the reply exists.
      std::lock_guard lk(c.server->mu);
      c.server->requests.push_back(body);
      c.server->cv.notify_all();
    }
    // The handler runs on the server's thread without mu held, so it may call accessors such as
    // requests(). With no handler set, a request gets no reply.
    auto steps = c.server->handler ? c.server->handler(body) : std::vector<QuicStep>{};
    // Only queued, because ngtcp2 does not allow its packet-writing functions to be called from a
    // callback.
    c.pending.insert(c.pending.end(), steps.begin(), steps.end());
  }
  return 0;
}

int on_acked_stream_data_offset(ngtcp2_conn*, int64_t stream_id, uint64_t offset, uint64_t datalen, void* user_data,
                                void*) {
  ServerConn& c = of(user_data);
  if (stream_id != c.sid) return 0;
  // Frees whole chunks only, since ngtcp2 may still send again from one acknowledged in part. With
  // chunks ending at 10 and 30, data acknowledged up to 15 releases the first alone.
  while (!c.out.empty() && c.out_base + c.out.front().size() <= offset + datalen) {
    c.out_base += c.out.front().size();
    c.out.pop_front();
  }
  return 0;
}

void on_rand(uint8_t* dest, size_t destlen, const ngtcp2_rand_ctx*) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, destlen); }

// The new ID is not stored anywhere, because lookup goes by address.
int on_get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void*) {
  gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen);
  cid->datalen = cidlen;
  gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ServerConn*>(ref->user_data)->conn; }

}  // namespace

// Sets up a connection from a client's first packet, or returns null if that packet cannot start
// one. The ServerConn owns conn and session from the moment they exist, so an early return frees
// what was built.
ServerConn* QuicDirectory::Impl::accept(const std::uint8_t* data, std::size_t len, const sockaddr_storage& peer,
                                        socklen_t peer_len) {
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data, len) != 0) return nullptr;
  auto c = std::make_unique<ServerConn>();
  c->server = this;
  c->peer = peer;
  c->peer_len = peer_len;
  ngtcp2_path_storage_init(&c->path, reinterpret_cast<const sockaddr*>(&local), local_len,
                           reinterpret_cast<const sockaddr*>(&peer), peer_len, nullptr);

  ngtcp2_callbacks cb{};
  cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.handshake_completed = on_handshake_completed;
  cb.stream_open = on_stream_open;
  cb.recv_stream_data = on_recv_stream_data;
  cb.acked_stream_data_offset = on_acked_stream_data_offset;
  cb.rand = on_rand;
  cb.get_new_connection_id = on_get_new_connection_id;

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp();
  settings.token = hd.token;
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  // The client may send 1 MiB in all and 256 KiB on a stream before on_recv_stream_data has to
  // extend the limits.
  params.initial_max_data = 1 << 20;
  params.initial_max_stream_data_bidi_local = 256 << 10;
  params.initial_max_stream_data_bidi_remote = 256 << 10;
  params.initial_max_streams_bidi = 16;
  params.max_idle_timeout = static_cast<ngtcp2_duration>(options.idle_timeout.count()) * NGTCP2_MILLISECONDS;
  // The client compares this with the ID it first used and gives up the handshake if they differ.
  params.original_dcid = hd.dcid;
  params.stateless_reset_token_present = 1;
  gnutls_rnd(GNUTLS_RND_RANDOM, params.stateless_reset_token, sizeof params.stateless_reset_token);
  ngtcp2_cid scid{};
  scid.datalen = 16;
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen);
  if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &c->path.path, hd.version, &cb, &settings, &params, nullptr,
                             c.get()) != 0)
    return nullptr;

  // QUIC does not use the TLS EndOfEarlyData message, so GnuTLS is told to do without it.
  if (gnutls_init(&c->session, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA) != 0 ||
      ngtcp2_crypto_gnutls_configure_server_session(c->session) != 0 ||
      gnutls_priority_set_direct(c->session, kPriority, nullptr) != 0 ||
      gnutls_credentials_set(c->session, GNUTLS_CRD_CERTIFICATE, cred) != 0)
    return nullptr;
  // A mandatory protocol makes the handshake fail for a client that does not offer it, so one that
  // knows only quorvel/0 is turned away when the server has other/1. With None, no protocol is
  // set.
  if (options.alpn != QuicDirectoryOptions::Alpn::None) {
    std::string proto = options.alpn == QuicDirectoryOptions::Alpn::Quorvel ? "quorvel/0" : "other/1";
    gnutls_datum_t d{reinterpret_cast<unsigned char*>(proto.data()), static_cast<unsigned>(proto.size())};
    gnutls_alpn_set_protocols(c->session, &d, 1, GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE);
  }
  // Ties the libraries together: GnuTLS reaches the connection through ref, and ngtcp2 gets the
  // session. Both links must exist before the first packet is read.
  c->ref.get_conn = get_conn;
  c->ref.user_data = c.get();
  gnutls_session_set_ptr(c->session, &c->ref);
  ngtcp2_conn_set_tls_native_handle(c->conn, c->session);

  auto* raw = c.get();
  conns[peer_key(peer, peer_len)] = std::move(c);
  return raw;
}

void QuicDirectory::Impl::on_datagram(const std::uint8_t* data, std::size_t len, const sockaddr_storage& peer,
                                      socklen_t peer_len) {
  const std::string key = peer_key(peer, peer_len);
  // This comes before the lookup because the sweep erases a vanished connection, and the client's
  // next packet could then start a new one.
  if (vanished.contains(key)) return;
  ServerConn* c = nullptr;
  if (auto it = conns.find(key); it != conns.end()) c = it->second.get();
  if (!c) c = accept(data, len, peer, peer_len);
  if (!c) return;
  ngtcp2_pkt_info pi{};
  const int rv = ngtcp2_conn_read_pkt(c->conn, &c->path.path, &pi, data, len, timestamp());
  // The peer has closed, so nothing more may be sent; with gone set, the flush below does nothing.
  if (rv == NGTCP2_ERR_DRAINING) {
    record_close(*c);
    c->gone = true;
  } else if (rv != 0) {
    ngtcp2_connection_close_error e;
    // A TLS failure is passed on as its alert, while other library errors are mapped to a
    // transport error code.
    if (rv == NGTCP2_ERR_CRYPTO)
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&e, ngtcp2_conn_get_tls_alert(c->conn), nullptr, 0);
    else
      ngtcp2_connection_close_error_set_transport_error_liberr(&e, rv, nullptr, 0);
    close_conn(*c, e);
  } else {
    run_steps(*c);
  }
  // Needed even when no step ran, to send acknowledgements and handshake replies.
  flush(*c);
}

void QuicDirectory::Impl::run() {
  std::uint8_t buf[65536];
  for (;;) {
    {
      std::lock_guard lk(mu);
      if (stopping) return;
    }
    // Connections are destroyed here while the thread runs, at a point where no reference to one
    // is in use.
    for (auto it = conns.begin(); it != conns.end();) it = it->second->gone ? conns.erase(it) : std::next(it);
    ngtcp2_tstamp expiry = UINT64_MAX;
    for (auto& [key, c] : conns) expiry = std::min(expiry, ngtcp2_conn_get_expiry(c->conn));
    timespec ts{};
    timespec* tsp = nullptr;
    if (expiry != UINT64_MAX) {
      const ngtcp2_tstamp now = timestamp();
      // The times are unsigned, so a timer already due must give 0 instead of wrapping around.
      // With 1.5 seconds left, tv_sec is 1 and tv_nsec is 500000000.
      const ngtcp2_tstamp left = expiry > now ? expiry - now : 0;
      ts.tv_sec = static_cast<time_t>(left / NGTCP2_SECONDS);
      ts.tv_nsec = static_cast<long>(left % NGTCP2_SECONDS);
      tsp = &ts;
    }
    pollfd fds[2] = {{sock, POLLIN, 0}, {wake, POLLIN, 0}};
    ::ppoll(fds, 2, tsp, nullptr);
    // The limit of 64 datagrams a turn lets timers and the stop flag be looked at under steady
    // traffic.
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage peer{};
      socklen_t peer_len = sizeof peer;
      const ssize_t n = ::recvfrom(sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&peer), &peer_len);
      if (n < 0) break;
      on_datagram(buf, static_cast<std::size_t>(n), peer, peer_len);
    }
    const ngtcp2_tstamp now = timestamp();
    for (auto& [key, c] : conns) {
      if (c->gone || ngtcp2_conn_get_expiry(c->conn) > now) continue;
      // An error here, such as the idle timeout, ends the connection without an entry in closes.
      if (ngtcp2_conn_handle_expiry(c->conn, now) != 0) {
        c->gone = true;
        continue;
      }
      // Handling a timer only updates state; a probe or retransmission it calls for goes out
      // through flush.
      flush(*c);
    }
  }
}

QuicDirectory::QuicDirectory(Handler handler, QuicDirectoryOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.handler = std::move(handler);
  s.options = std::move(options);
  std::string pem = s.options.identity_pem;
  if (pem.empty()) {
    auto identity = qv_net::Identity::generate();
    if (!identity) die(identity.error().to_string());
    pem = std::string(identity->to_pem().view());
  }

  gnutls_certificate_allocate_credentials(&s.cred);
  // Turns off the check that key and certificate belong together, so the server can present a
  // certificate whose key it does not hold.
  if (s.options.mismatched_key) gnutls_certificate_set_flags(s.cred, GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
  const gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())), static_cast<unsigned>(pem.size())};
  // One PEM text holds both certificate and key, so it is passed twice.
  if (gnutls_certificate_set_x509_key_mem2(s.cred, &d, &d, GNUTLS_X509_FMT_PEM, nullptr, 0) < 0) die("identity PEM");
  gnutls_x509_crt_t* list = nullptr;
  unsigned count = 0;
  if (gnutls_certificate_get_x509_crt(s.cred, 0, &list, &count) != 0 || count == 0) die("identity certificate");
  gnutls_datum_t der{};
  // The fingerprint is taken over the DER bytes of the first certificate, the server's own.
  gnutls_x509_crt_export2(list[0], GNUTLS_X509_FMT_DER, &der);
  gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data, der.size, s.fingerprint.data());
  gnutls_free(der.data);
  for (unsigned i = 0; i < count; ++i) gnutls_x509_crt_deinit(list[i]);
  gnutls_free(list);

  const int family = s.options.ipv6 ? AF_INET6 : AF_INET;
  s.sock = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.sock < 0) die("socket");
  sockaddr_storage addr{};
  socklen_t len;
  if (s.options.ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  if (::bind(s.sock, reinterpret_cast<sockaddr*>(&addr), len) != 0) die(std::string("bind: ") + std::strerror(errno));
  s.local_len = sizeof s.local;
  ::getsockname(s.sock, reinterpret_cast<sockaddr*>(&s.local), &s.local_len);
  s.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Started last, because run() reads the fields set above without a lock.
  s.thread = std::thread([&s] { s.run(); });
}

QuicDirectory::~QuicDirectory() {
  {
    std::lock_guard lk(impl_->mu);
    // Set before the eventfd is written, so the woken loop is sure to find it.
    impl_->stopping = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(impl_->wake, &one, sizeof one);
  // The thread uses the connections, sockets and credentials until it ends, so they are released
  // only after the join, with the sessions going before the credentials they refer to.
  impl_->thread.join();
  impl_->conns.clear();
  ::close(impl_->sock);
  ::close(impl_->wake);
  gnutls_certificate_free_credentials(impl_->cred);
}

void QuicDirectory::on_handshake(std::vector<QuicStep> steps) {
  std::lock_guard lk(impl_->mu);
  impl_->handshake_steps = std::move(steps);
}

std::uint16_t QuicDirectory::port() const {
  if (impl_->options.ipv6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&impl_->local)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&impl_->local)->sin_port);
}

std::string QuicDirectory::address() const {
  return (impl_->options.ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port());
}

const std::array<std::uint8_t, 32>& QuicDirectory::fingerprint() const { return impl_->fingerprint; }

std::string QuicDirectory::fingerprint_hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : impl_->fingerprint) {
    // The high half comes first, so 0x2f gives "2f".
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

std::vector<std::string> QuicDirectory::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

std::vector<QuicDirectory::PeerClose> QuicDirectory::closes() const {
  std::lock_guard lk(impl_->mu);
  return impl_->closes;
}

int QuicDirectory::handshakes() const {
  std::lock_guard lk(impl_->mu);
  return impl_->handshakes;
}

// Counts requests since the server began, not since this call, so a number already reached returns
// true at once. False means the limit passed first.
bool QuicDirectory::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, limit, [&] { return impl_->requests.size() >= n; });
}

bool QuicDirectory::wait_for_closes(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, limit, [&] { return impl_->closes.size() >= n; });
}

}  // namespace testsupport
