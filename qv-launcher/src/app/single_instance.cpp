/*
 * Decides whether this process becomes the profile's launcher or hands over to a running one.
 * acquire_in takes the file lock first, and the outcome picks the path: with the lock it replaces
 * the socket file and returns a Guard, without it it knocks on the holder's socket until someone
 * answers or time runs out. Guard::listen later moves the socket and the read end of a pipe into a
 * thread that turns accepted connections into menu actions. The lock must be held from before the
 * old socket is removed until after the Guard's own is, since it alone shows whose file it is.
 */
#include "app/single_instance.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qv/private_file.hpp"
#include "qv/random.hpp"
#include "qv/stderr_line.hpp"
#include "qv_stream/configdir.hpp"

namespace qv_launcher::single_instance::platform {

namespace {

using MenuAction = qv_stream::launcher_menu::Action;
using namespace std::chrono_literals;

// With the 20 ms pause below, a later launcher knocks at most about 100 times before it reports an
// error.
constexpr auto kBusyLimit = 2s;
constexpr auto kBusyRetry = 20ms;
// Socket paths must stay well inside sockaddr_un's 108 bytes.
constexpr std::size_t kMaxSocketPath = 100;
constexpr int kListenBacklog = 8;

// Parents included, each created 0700.
qv::Status make_dirs(const fs::path& dir) {
  // Filled from the deepest directory upwards and created in reverse. For /home/u/.config/app with
  // .config missing, it holds app and then .config, and .config is made first.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    // The root is its own parent, so without this test the walk would never end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return qv::fail_errno(errno, "create " + dir.string());
  return {};
}

// A directory of this user that nobody else may enter.
bool private_dir(const fs::path& dir) {
  return qv::private_file::check_dir(dir, {.forbidden_bits = 077, .require_owner = true}).has_value();
}

qv::Result<fs::path> runtime_dir(std::size_t name_len) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // Counts the directory, one slash and the name. For uid 1000 the name has 43 characters, so
  // /run/user/1000 gives 14 + 1 + 43 = 58, below 100. A relative, overlong or non-private value
  // falls through to /tmp.
  if (xdg && xdg[0] == '/' && std::strlen(xdg) + 1 + name_len < kMaxSocketPath && private_dir(xdg)) return fs::path(xdg);
  // A fixed per-user directory: made 0700, and refused when someone else made it first.
  const fs::path dir = "/tmp/quorvel-launcher-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return qv::fail_errno(errno, "create " + dir.string());
  if (auto st = qv::private_file::check_dir(dir, {.forbidden_bits = 077, .require_owner = true}); !st)
    return std::unexpected(std::move(st.error()).context("create " + dir.string()));
  return dir;
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Uses >= to keep room for the terminating zero: with 108 bytes, the longest accepted path has
  // 107.
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return true;
}

// 0 when a launcher accepted the connection, else the errno of the attempt.
int knock(const fs::path& path) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return ENAMETOOLONG;
  qv::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return errno;
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    if (errno != EINTR) return errno;
  // No byte is sent; fd closes on return, and the accepted connection alone is the request.
  return 0;
}

void listen_loop(qv::Fd listener, qv::Fd stop_read, Sender<MenuAction> menu) {
  const uid_t self = ::geteuid();
  for (;;) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      qv::stderr_line(std::string("Quorvel launcher activation socket: ") + std::strerror(errno));
      return;
    }
    // Tests for any event, not just POLLIN, because closing a pipe's write end shows up as
    // POLLHUP. It comes before the listener so that a stop wins over waiting connections.
    if (fds[1].revents != 0) return;  // the guard closed its end
    if ((fds[0].revents & POLLIN) == 0) continue;
    qv::Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      // The client may be gone between poll and accept. As the listener is non-blocking, that ends
      // in an error and another poll, not in a blocked accept that would miss the stop signal.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      qv::stderr_line(std::string("Quorvel launcher activation socket: ") + std::strerror(errno));
      return;
    }
    // The connection is the whole message; only this user's processes may give it.
    ucred cred{};
    socklen_t len = sizeof cred;
    // If the peer's credentials can't be read, the connection is dropped like another user's.
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == self)
      menu.send(MenuAction::ShowLauncher);
  }
}

}  // namespace

// The write end must close before the join, or the thread would stay in poll and the join would
// never return. A moved-from Guard does nothing here: its thread is not joinable and the move
// emptied its socket path, so it can't remove the new owner's file.
Guard::~Guard() {
  if (stop_write_) stop_write_.reset();
  if (listener_.joinable()) listener_.join();
  if (socket_path_) ::unlink(socket_path_->c_str());
  // lock_ is released only after this body: released before the unlink, it could let
  // the next launcher bind its socket just in time for this one to remove it.
}

// Eight digest bytes become 16 hex digits, so the name stays short however long the configuration
// path is.
std::string socket_name(const fs::path& config_dir, uid_t uid) {
  const std::string& bytes = config_dir.native();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return "quorvel-launcher-" + std::to_string(uid) + "-" + qv::hex(std::span<const std::uint8_t>(digest, 8)) + ".sock";
}

qv::Result<fs::path> socket_path_for(const fs::path& config_dir) {
  const std::string name = socket_name(config_dir, ::geteuid());
  auto dir = runtime_dir(name.size());
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / name;
}

void Guard::listen(Sender<MenuAction> menu) {
  // The first call moves the socket and pipe end away, so a second must not start another thread
  // with empty descriptors.
  if (!socket_ || listener_.joinable()) return;
  listener_ = std::thread(listen_loop, std::move(socket_), std::move(stop_read_), std::move(menu));
}

qv::Result<std::optional<Guard>> acquire() { return acquire_in(qv_stream::configdir::dir()); }

qv::Result<std::optional<Guard>> acquire_in(const std::optional<fs::path>& config_dir) {
  // An engaged optional holding an empty Guard: the launcher runs, but without single-instance
  // protection. The disengaged optional returned further down means the opposite, that this
  // process should leave.
  if (!config_dir) return std::optional<Guard>(std::in_place);
  const fs::path& dir = *config_dir;
  if (auto made = make_dirs(dir); !made) return std::unexpected(std::move(made.error()));

  const fs::path lock_path = dir / "launcher.lock";
  auto lock = qv::private_file::FileLock::try_acquire(lock_path);
  const auto* failure = lock ? nullptr : lock.error().find<qv::private_file::FileLock::Failure>();
  // Only a failure of the locking step itself goes on; one from an earlier step, such as opening
  // the file, is returned at once.
  if (!lock && !(failure && failure->step == qv::private_file::FileLock::Step::Lock))
    return std::unexpected(std::move(lock.error()));

  auto path = socket_path_for(dir);
  if (!path) return std::unexpected(std::move(path.error()));

  if (!lock && lock.error().kind() == qv::IoKind::WouldBlock) {
    // The holder may still be binding: retry until it answers or the limit passes.
    const auto deadline = std::chrono::steady_clock::now() + kBusyLimit;
    for (;;) {
      const int err = knock(*path);
      if (err == 0) return std::optional<Guard>();
      // ENOENT means the holder has not bound yet; ECONNREFUSED means it is not listening yet, or
      // that a dead launcher's file is still there. Waiting can cure both, so other errors end the
      // loop.
      if ((err == ENOENT || err == ECONNREFUSED) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kBusyRetry);
        continue;
      }
      return std::unexpected(qv::Error::from_errno(err, "connect " + path->string())
                                 .context("launcher lock is held but activation socket " + path->string() +
                                          " is unavailable"));
    }
  }
  if (!lock) return std::unexpected(std::move(lock.error()));

  // A launcher that died leaves its socket file behind; the lock proves it is stale.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return qv::fail_errno(errno, "remove " + path->string());
  sockaddr_un addr{};
  if (!fill_address(*path, addr)) return qv::fail_errno(ENAMETOOLONG, "bind " + path->string());
  qv::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return qv::fail_errno(errno, "bind " + path->string());
  // No moment in which another user could reach the socket file.
  const mode_t old_mask = ::umask(077);
  const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bind_err = errno;
  ::umask(old_mask);
  if (bound != 0) return qv::fail_errno(bind_err, "bind " + path->string());
  // Under umask 077 the socket file starts as 0700, and chmod brings it to 0600. Clients can
  // connect only after listen, so the mode is settled by then.
  if (::chmod(path->c_str(), 0600) != 0 || ::listen(listener.get(), kListenBacklog) != 0) {
    // Saved first because unlink may overwrite errno.
    const int err = errno;
    ::unlink(path->c_str());
    return qv::fail_errno(err, "listen " + path->string());
  }
  auto stop = qv::make_pipe();
  if (!stop) {
    ::unlink(path->c_str());
    return std::unexpected(std::move(stop.error()));
  }

  // Filled only when nothing can fail any more. Until here the lock belongs to a local, so the
  // error returns above remove the socket file before the lock goes.
  std::optional<Guard> guard(std::in_place);
  guard->socket_path_ = *path;
  guard->lock_ = std::move(*lock);
  guard->socket_ = std::move(listener);
  guard->stop_read_ = std::move(stop->read);
  guard->stop_write_ = std::move(stop->write);
  return guard;
}

}  // namespace qv_launcher::single_instance::platform
