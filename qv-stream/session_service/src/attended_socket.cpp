/*
 * Connects a process of the enrolled console user to the installed session service over a local
 * socket that carries length-prefixed JSON frames. ClientWindow::connect tests the user, the
 * directory, the socket file and the peer, exchanges hello, activate and accepted, and then
 * repeats the tests before it returns a window. A reader thread with its own duplicate of the
 * socket passes events into a channel until a terminal event, an event of another generation or a
 * failed read. It then clears the active flag it shares with the window and sends a closing
 * stopped event. Both stop() and the destructor send one Stop at most between them and join that
 * thread.
 */
#include "qv_stream/attended_socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "qv/json.hpp"
#include "qv_stream/host_runtime_files.hpp"
#include "qv_stream/mac_session_service.hpp"
#include "qv_stream/service_control.hpp"
#include "service_socket.hpp"

namespace qv_stream::mac_session_service::attended {

namespace json = qv::json;

namespace {

constexpr std::string_view kSocketPath = ".quorvel/service-control/attended.sock";
constexpr mode_t kSocketMode = 0600;
constexpr mode_t kPermissionBits = 0777;

constexpr std::string_view kFrameSize = "invalid attended frame size";
constexpr std::string_view kUnavailable = "installed service attended control unavailable; update or restart the service";
constexpr std::string_view kConsoleRequired = "enrolled console user required";
constexpr std::string_view kNotService = "attended peer is not active installed service";

constexpr std::string_view kWriteFrame = "write attended frame";
constexpr std::string_view kReadFrame = "read attended frame";

// The body is wiped when `body` goes, on every path.
qv::Status write_frame(int fd, const qv::Secret& body) {
  // An empty body is refused here because read_frame treats a zero length as an error. The bound
  // is tested before the size is narrowed to 32 bits for the prefix.
  if (body.empty() || body.size() > kMaxFrameBytes) return qv::fail(std::string(kFrameSize));
  const auto length = service_socket::encode_length(static_cast<std::uint32_t>(body.size()));
  // Prefix and body go out as two sends. If the second fails, the stream stands in the middle of a
  // frame and nothing more can be framed on it.
  if (auto st = service_socket::send_all(fd, std::string_view(length.data(), length.size()), {}, kWriteFrame); !st)
    return st;
  return service_socket::send_all(fd, body.view(), {}, kWriteFrame);
}

qv::Result<qv::Secret> read_frame(int fd) {
  std::array<unsigned char, 4> prefix{};
  if (auto st = service_socket::recv_exact(fd, reinterpret_cast<char*>(prefix.data()), prefix.size(), {}, kReadFrame);
      !st)
    return std::unexpected(st.error());
  const std::uint32_t n = service_socket::decode_length(prefix);
  // The length is the peer's word, so it is bounded before a buffer of that size is allocated.
  if (n == 0 || n > kMaxFrameBytes) return qv::fail(std::string(kFrameSize));
  std::string buf(n, '\0');
  auto st = service_socket::recv_exact(fd, buf.data(), n, {}, kReadFrame);
  // The buffer goes into the Secret before the receive status is tested, so a body that broke off
  // half way is held there too.
  qv::Secret body = qv::Secret::take(buf);
  if (!st) return std::unexpected(st.error());
  return body;
}

// A member outside `keys` fails the whole frame. A missing one is not noticed here: the callers
// find it when they fetch the field.
qv::Result<json::Json> object_of(const qv::Secret& body, std::initializer_list<std::string_view> keys) {
  auto j = json::parse_strict(body.view());
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return qv::fail("invalid type: expected a JSON object");
  if (auto st = json::only_members(*j, keys); !st) return std::unexpected(st.error());
  return j;
}

// The order is tested before the subtraction because both values are unsigned: issued 1000 and now
// 990 would wrap to a huge age. A time in the future is therefore refused, and an age of exactly
// kFreshnessMs still passes.
bool fresh(std::uint64_t issued_ms, std::uint64_t now_ms) {
  return now_ms >= issued_ms && now_ms - issued_ms <= kFreshnessMs;
}

// The enrolled console user test and the enrollment unchanged test together.
qv::Result<bool> console_and_enrollment(const Config& config) {
  // The second test runs even when the first says no, so a configuration that cannot be read
  // surfaces as an error and not as a plain false.
  auto console = enrolled_console_user(config);
  if (!console) return std::unexpected(console.error());
  auto unchanged = enrollment_unchanged(config);
  if (!unchanged) return std::unexpected(unchanged.error());
  return *console && *unchanged;
}

// The socket's peer: the service job's process, running as the enrolled user.
qv::Result<bool> peer_is_service(int fd, const Config& config) {
  // Another user's process cannot be inspected without privileges: compare the user first.
  auto creds = peer_credentials(fd);
  if (!creds) return std::unexpected(creds.error());
  if (creds->uid != config.uid) return false;
  // peer() reads the credentials anew and also proves the executable and its code signature. The
  // uid is therefore compared once more below, together with the pid that launchctl reports for
  // the job: the right program started outside the job does not pass.
  auto ids = peer(fd);
  if (!ids) return std::unexpected(ids.error());
  auto pid = service_pid();
  if (!pid) return std::unexpected(pid.error());
  return ids->uid == config.uid && ids->pid == *pid;
}

// Steps 3 to 5 of the handshake: the checked directory, the socket file, the
// connection. The directory descriptor goes back to the caller for the later checks.
qv::Result<std::pair<qv::Fd, qv::Fd>> open_socket(const Config& config) {
  // The socket below is reached by its path and not through this descriptor. That is why connect()
  // compares the directory again once the connection stands.
  auto dir = control::control_directory(config.home, config.uid);
  if (!dir) return std::unexpected(dir.error());
  const fs::path path = fs::path(config.home) / kSocketPath;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return qv::fail_errno(errno, "inspect " + path.string());
  // lstat describes a link itself, so a link at this name fails the socket test. The permission
  // bits must be exactly 0600: 0660 is refused, and so is 0400.
  if (st.st_uid != config.uid || !S_ISSOCK(st.st_mode) || (st.st_mode & kPermissionBits) != kSocketMode)
    return qv::fail("untrusted service control socket");
  // An ACL can admit other users while the mode still reads 0600.
  auto acl = has_extended_acl(path);
  if (!acl) return std::unexpected(acl.error());
  if (*acl) return qv::fail("untrusted service control socket");
  auto sock = service_socket::connect(path, kWriteLimit);
  if (!sock) return std::unexpected(sock.error());
  return std::pair{std::move(*dir), std::move(*sock)};
}

// Runs on the reader thread and owns its descriptor. The stop callback holds only the descriptor's
// number, but it is a local and goes before the `sock` parameter does, so it cannot act on a
// number that was closed and given out again.
void read_events(EventSender events, std::shared_ptr<std::atomic<bool>> active, std::uint64_t generation,
                 qv::Fd sock, const std::stop_token& stop) {
  // Events come whenever the session has one, so the read waits without a limit: a stop
  // shuts the socket down under it.
  const std::stop_callback wake(stop, [fd = sock.get()] { ::shutdown(fd, SHUT_RDWR); });
  for (;;) {
    auto event = read_event(sock.get());
    // A failed read and an event of another generation end the loop alike, so no event of a
    // different session reaches the receiver.
    if (!event || event->generation != generation) break;
    // Read before the send, which moves the event away.
    const bool terminal = event->terminal();
    if (!events.send(std::move(*event)) || terminal) break;
  }
  // The flag is cleared before the closing event goes out, so a receiver that sees the event
  // already finds the window inactive.
  active->store(false);
  ::shutdown(sock.get(), SHUT_RDWR);
  // Sent after a terminal event as well. A receiver that has gone makes no difference at this
  // point, so the result is not looked at.
  events.send(Event::stopped(generation));
}

}  // namespace

// ---- frames ----

qv::Status write_sync(int fd, const Activate& m) {
  // The configuration is spliced in as ready JSON text, so it must be one complete JSON value.
  // Without one the member is written as null.
  const std::string head = R"({"challenge":)" + json::quote(m.challenge) + R"(,"issued_ms":)" + std::to_string(m.issued_ms) +
                           R"(,"config":)";
  constexpr std::string_view kDetach = R"(,"detach_active_session":true)";
  const std::string_view config = m.config ? m.config->view() : std::string_view("null");
  std::string body;
  // Sized once: a reallocation would leave an unwiped copy of the configuration.
  body.reserve(head.size() + config.size() + kDetach.size() + 1);
  body += head;
  body += config;
  if (m.detach_active_session) body += kDetach;
  body += '}';
  const qv::Secret frame = qv::Secret::take(body);
  return write_frame(fd, frame);
}

qv::Status write_sync(int fd, const Stop& m) {
  std::string body = R"({"challenge":)" + json::quote(m.challenge) + R"(,"generation":)" + std::to_string(m.generation);
  // Only a detach names its mode. A plain stop for challenge "abc" and generation 7 is
  // {"challenge":"abc","generation":7}.
  if (m.mode == ControlMode::Detach) body += R"(,"mode":"detach")";
  body += '}';
  const qv::Secret frame = qv::Secret::take(body);
  return write_frame(fd, frame);
}

qv::Result<Hello> read_hello(int fd) {
  auto body = read_frame(fd);
  if (!body) return std::unexpected(body.error());
  auto j = object_of(*body, {"challenge", "issued_ms"});
  if (!j) return std::unexpected(j.error());
  Hello h;
  auto challenge = json::get_string(*j, "challenge");
  if (!challenge) return std::unexpected(challenge.error());
  auto issued = json::get_int<std::uint64_t>(*j, "issued_ms");
  if (!issued) return std::unexpected(issued.error());
  return Hello{std::move(*challenge), *issued};
}

qv::Result<Accepted> read_accepted(int fd) {
  auto body = read_frame(fd);
  if (!body) return std::unexpected(body.error());
  auto j = object_of(*body, {"challenge", "generation", "detach_active_session"});
  if (!j) return std::unexpected(j.error());
  auto challenge = json::get_string(*j, "challenge");
  if (!challenge) return std::unexpected(challenge.error());
  auto generation = json::get_int<std::uint64_t>(*j, "generation");
  if (!generation) return std::unexpected(generation.error());
  bool detach = false;
  // An absent member counts as false, which valid_accepted then refuses; a member of the wrong
  // type is an error already here.
  if (json::member(*j, "detach_active_session")) {
    auto d = json::get_bool(*j, "detach_active_session");
    if (!d) return std::unexpected(d.error());
    detach = *d;
  }
  return Accepted{std::move(*challenge), *generation, detach};
}

qv::Result<Event> read_event(int fd) {
  auto body = read_frame(fd);
  if (!body) return std::unexpected(body.error());
  return Event::parse(body->view());
}

// The age is measured from the hello, not from the activation, so the whole exchange has to fit
// into one freshness period. Generation 0 is refused, and so is an answer that does not confirm
// the detach connect() asks for.
bool valid_accepted(const Hello& hello, const Accepted& accepted, const qv::Clock& clock) {
  return accepted.challenge == hello.challenge && accepted.generation != 0 && accepted.detach_active_session &&
         fresh(hello.issued_ms, host_actions::now_ms(clock));
}

// ---- the window ----

qv::Result<ClientWindow> ClientWindow::connect(const qv::Secret& launch_config, const qv::Clock& clock) {
  auto config = load_config();
  if (!config) return std::unexpected(config.error());
  auto enrolled = console_and_enrollment(*config);
  if (!enrolled) return std::unexpected(enrolled.error());
  if (!*enrolled) return qv::fail(std::string(kConsoleRequired));

  auto opened = open_socket(*config);
  // Only a failure to reach the socket gets the advice to update or restart the service. Failures
  // after this point keep their own wording.
  if (!opened) return std::unexpected(std::move(opened.error()).context(std::string(kUnavailable)));
  auto& [dir, sock] = *opened;
  // Bounds each wait for the hello and the acceptance, so a silent service cannot hold the caller
  // for good. The limit is lifted again before the reader starts.
  if (auto st = service_socket::set_timeout(sock.get(), SO_RCVTIMEO, kHandshakeReadLimit); !st)
    return std::unexpected(st.error());
  if (auto st = service_socket::set_timeout(sock.get(), SO_SNDTIMEO, kWriteLimit); !st) return std::unexpected(st.error());

  // The user or the directory may have changed while the connection was made, so the earlier tests
  // are repeated now that there is a socket whose peer can be asked about.
  if (auto st = control::same_directory(*config, dir.get()); !st) return std::unexpected(st.error());
  enrolled = console_and_enrollment(*config);
  if (!enrolled) return std::unexpected(enrolled.error());
  // Comes before any frame is exchanged: the launch configuration must not go to a process that
  // has not been proved to be the service.
  auto service = peer_is_service(sock.get(), *config);
  if (!service) return std::unexpected(service.error());
  if (!*enrolled || !*service) return qv::fail(std::string(kNotService));

  auto hello = read_hello(sock.get());
  if (!hello) return std::unexpected(hello.error());
  if (!fresh(hello->issued_ms, host_actions::now_ms(clock))) return qv::fail("stale attended service challenge");
  if (auto st = write_sync(sock.get(), Activate{hello->challenge, host_actions::now_ms(clock), &launch_config, true}); !st)
    return std::unexpected(st.error());
  auto accepted = read_accepted(sock.get());
  if (!accepted) return std::unexpected(accepted.error());
  if (!valid_accepted(*hello, *accepted, clock)) return qv::fail("stale attended service response");

  // Waiting for the service takes time in which the user can log out or the service restart, so
  // all the tests run a last time before the window is handed out.
  enrolled = console_and_enrollment(*config);
  if (!enrolled) return std::unexpected(enrolled.error());
  if (!*enrolled) return qv::fail(std::string(kConsoleRequired));
  if (auto st = control::same_directory(*config, dir.get()); !st) return std::unexpected(st.error());
  service = peer_is_service(sock.get(), *config);
  if (!service) return std::unexpected(service.error());
  if (!*service) return qv::fail("attended peer changed");

  // Events come whenever the session has one: the reader waits without a limit.
  if (auto st = service_socket::set_timeout(sock.get(), SO_RCVTIMEO, std::chrono::milliseconds(0)); !st)
    return std::unexpected(st.error());
  // Reader and window each close their own descriptor, but both refer to one socket. A shutdown
  // through either one therefore ends the reads of the other.
  qv::Fd reader(::fcntl(sock.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader) return qv::fail_errno(errno, "duplicate attended socket");
  auto events = qv::make_channel<Event>();
  auto active = std::make_shared<std::atomic<bool>>(true);
  OwnedThread reader_thread;
  // Starting a thread can throw; here that becomes an ordinary failure, and the descriptors close
  // as they leave scope.
  try {
    reader_thread = OwnedThread([tx = std::move(events.tx), active, generation = accepted->generation,
                                 reader = std::move(reader)](std::stop_token stop) mutable {
      read_events(std::move(tx), std::move(active), generation, std::move(reader), stop);
    });
  } catch (const std::system_error& e) {
    return qv::fail(std::string("start attended event reader: ") + e.what());
  }
  return ClientWindow(std::move(events.rx), std::move(hello->challenge), std::move(active), accepted->generation,
                      std::move(sock), std::move(reader_thread));
}

ClientWindow::ClientWindow(EventReceiver events, std::string challenge, std::shared_ptr<std::atomic<bool>> active,
                           std::uint64_t generation, qv::Fd stream, OwnedThread reader)
    : events_(std::move(events)),
      challenge_(std::move(challenge)),
      active_(std::move(active)),
      generation_(generation),
      stream_(std::move(stream)),
      reader_(std::move(reader)) {}

// Taking stream_ leaves the source without a descriptor, which is what stop() and the destructor
// test to leave it alone.
ClientWindow::ClientWindow(ClientWindow&& other) noexcept
    : events_(std::move(other.events_)),
      challenge_(std::move(other.challenge_)),
      active_(std::move(other.active_)),
      generation_(other.generation_),
      stream_(std::move(other.stream_)),
      stopped_(other.stopped_),
      reader_(std::move(other.reader_)) {}

// May be called again: stopped_ keeps a second Stop from being sent. The result of the write is
// ignored because the connection ends either way.
void ClientWindow::stop() {
  if (!stream_) return;
  active_->store(false);
  if (!stopped_) {
    stopped_ = true;
    (void)write_sync(stream_.get(), Stop{challenge_, generation_, ControlMode::Stop});
  }
  // Unblocks the reader, which waits without a limit.
  ::shutdown(stream_.get(), SHUT_RDWR);
  reader_.stop_and_join();
}

// Unlike stop(), this asks the service to detach. After an earlier stop() no second message goes
// out.
ClientWindow::~ClientWindow() {
  if (!stream_) return;  // moved from
  active_->store(false);
  if (!stopped_) {
    stopped_ = true;
    (void)write_sync(stream_.get(), Stop{challenge_, generation_, ControlMode::Detach});
  }
  // The Stop is queued whole before the socket is shut down: the service still reads it.
  // Whatever the service sends afterwards has nobody left to read it.
  ::shutdown(stream_.get(), SHUT_WR);
  // Closing the write half does not wake a waiting reader. The stop request does, through the
  // callback in read_events that shuts down both directions.
  reader_.stop_and_join();
}

}  // namespace qv_stream::mac_session_service::attended
