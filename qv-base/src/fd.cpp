/*
 * Closes descriptors, transfers bytes and creates close-on-exec pipes. The read and write loops
 * retry interrupted calls and continue after short ones. The pipe variant wraps the plain write
 * loop in signal masking, so a vanished reader comes back as an error.
 */
#include "qv/fd.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // Linux closes the descriptor even when close reports EINTR
  fd_ = fd;
}

Status Fd::close_checked(std::string_view what) {
  if (fd_ < 0) return {};
  // Ownership is given up before the result is known, so a failed close is never repeated on a
  // number that may since have been reused.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return fail_errno(errno, std::string("close ") + std::string(what));
  return {};
}

Status write_all(int fd, std::string_view bytes, std::string_view what) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno, std::string("write ") + std::string(what));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_all_to_pipe(int fd, std::string_view bytes, std::string_view what) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  // A SIGPIPE already pending for another reason must still be delivered.
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  auto st = write_all(fd, bytes, what);
  if (!st && !was_pending) {
    // Blocked, the signal our failed write raised is pending: take it before unblocking.
    const timespec zero{};
    // The zero timeout only polls: a write that failed without raising SIGPIPE leaves nothing to
    // take, and the loop ends at once.
    while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {}
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return st;
}

Result<std::string> read_up_to(int fd, std::size_t max_bytes, std::string_view what) {
  std::string out;
  char buf[8192];
  while (out.size() <= max_bytes) {
    // Reads one byte past the bound so the caller can detect excess: with max_bytes 10, a result
    // of 11 bytes means the input was longer.
    const std::size_t want = std::min(sizeof buf, max_bytes + 1 - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno, std::string("read ") + std::string(what));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail_errno(errno, "create pipe");
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace qv
