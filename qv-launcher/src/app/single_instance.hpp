// One launcher per profile. The first launcher holds an exclusive flock on
// "launcher.lock" in the configuration directory and listens on an activation
// socket; a later launcher of the same profile finds the lock held, connects
// (which makes the first one show its window) and exits.
// The socket lives in this user's private runtime directory ($XDG_RUNTIME_DIR,
// else /tmp/quorvel-launcher-<uid>, made 0700), is bound under umask 077, and a
// connection from another user is ignored.
// acquire() runs on the main thread before any other thread exists (umask is
// process-wide); the Guard owns the lock, the socket file and, once listen() started
// it, the listener thread. A second launcher's connection made in between waits in the
// socket's backlog and is answered when the listener starts.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "core/channel.hpp"
#include "qv/error.hpp"
#include "qv/fd.hpp"
#include "qv/private_file.hpp"
#include "qv_stream/launcher_menu.hpp"

namespace qv_launcher::single_instance::platform {

namespace fs = std::filesystem;

class Guard {
 public:
  // The empty guard: no lock, no socket, no listener.
  Guard() = default;
  Guard(Guard&& o) noexcept
      : socket_path_(std::exchange(o.socket_path_, std::nullopt)),
        socket_(std::move(o.socket_)),
        stop_read_(std::move(o.stop_read_)),
        stop_write_(std::move(o.stop_write_)),
        listener_(std::move(o.listener_)),
        lock_(std::move(o.lock_)) {}
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  // Stops the listener, removes the socket file, unlocks and closes the lock file.
  ~Guard();

  // Starts the listener thread, which sends ShowLauncher on `menu` for each connection
  // of this user's; once only. Nothing for the empty guard.
  void listen(Sender<qv_stream::launcher_menu::Action> menu);

 private:
  friend qv::Result<std::optional<Guard>> acquire_in(const std::optional<fs::path>& config_dir);
  std::optional<fs::path> socket_path_;
  qv::Fd socket_;      // bound and listening; the listener thread takes it
  qv::Fd stop_read_;   // the listener thread's end
  qv::Fd stop_write_;  // closing it ends the listener's wait
  std::thread listener_;
  std::optional<qv::private_file::FileLock> lock_;
};

// The guard (this process is the launcher), none (another launcher answered and
// was asked to show itself), or the coordination error.
qv::Result<std::optional<Guard>> acquire();
// The same for an explicit configuration directory (none: the empty guard).
qv::Result<std::optional<Guard>> acquire_in(const std::optional<fs::path>& config_dir);

// "quorvel-launcher-<uid>-<16 hex digits of SHA-256(config dir)>.sock"
std::string socket_name(const fs::path& config_dir, uid_t uid);
// The activation socket's path for this user and profile; creates the fallback
// runtime directory when needed.
qv::Result<fs::path> socket_path_for(const fs::path& config_dir);

}  // namespace qv_launcher::single_instance::platform
