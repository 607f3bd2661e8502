// Owned file descriptor and the system-call helpers that retry EINTR and loop on
// short transfers. Every descriptor the program opens is close-on-exec.
#pragma once

#include <fcntl.h>

#include <string>
#include <string_view>
#include <utility>

#include "qv/error.hpp"

namespace qv {

// Base flags for every open(): a child started on another thread must inherit nothing.
inline constexpr int kOpenBaseFlags = O_CLOEXEC;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  // Closes and reports the close error (the last chance to see a write-back failure).
  Status close_checked(std::string_view what);

 private:
  int fd_ = -1;
};

// Writes every byte (retrying EINTR and short writes).
Status write_all(int fd, std::string_view bytes, std::string_view what);
// write_all for a pipe or socket whose reader may be gone: EPIPE comes back as an
// error instead of a SIGPIPE that would end the whole process.
Status write_all_to_pipe(int fd, std::string_view bytes, std::string_view what);
// Reads to EOF but at most `max_bytes + 1` bytes, so the caller can tell "too large".
Result<std::string> read_up_to(int fd, std::size_t max_bytes, std::string_view what);

// A pipe with both ends close-on-exec.
struct Pipe {
  Fd read;
  Fd write;
};
Result<Pipe> make_pipe();

}  // namespace qv
