// The line reader shared by the readers of child output (support event lines and the
// owned host's attended event lines): one 8 KiB read buffer, lines of at most 16 KiB
// (a longer line arrives as several pieces, each handled as a line; the last one may
// lack its line feed), and reading ends
// at end of file, at a read error, at a line that is not UTF-8 or at a stop request.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "qv/fd.hpp"
#include "qv/text.hpp"

namespace qv_stream::support_runtime {

inline constexpr std::size_t kLineReadBuffer = 8192;
inline constexpr std::size_t kMaxLinePiece = 16384;
// What a stopped reader still takes from the pipe (a pipe's capacity), so the lines a
// child wrote just before it was killed are seen, yet a child that keeps writing
// cannot hold the reader.
inline constexpr std::size_t kMaxBytesAfterStop = 65536;
// Without a wake descriptor (none could be made) a waiting reader looks at its stop
// token this often.
inline constexpr int kStopPollMs = 100;

// Calls `on_line` with each line, its line feed included, until it returns false. A
// stop request wakes a waiting read at once; what the pipe holds already is read first.
template <class OnLine>
void read_lines(int fd, std::stop_token stop, OnLine&& on_line) {
  // Declared before the callback, so the callback is gone before the descriptor.
  const qv::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const std::stop_callback on_stop(stop, [&wake] {
    const std::uint64_t one = 1;
    if (wake) (void)!::write(wake.get(), &one, sizeof one);
  });
  std::string pending;
  char buf[kLineReadBuffer];
  std::size_t after_stop = 0;
  for (;;) {
    pollfd fds[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = wake.get(), .events = POLLIN, .revents = 0}};
    const bool stopping = stop.stop_requested();
    const int ready = ::poll(fds, wake ? 2 : 1, stopping ? 0 : wake ? -1 : kStopPollMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if (fds[0].revents == 0) {
      if (stopping) return;
      continue;  // woken by the stop: the next round reads what is left, then ends
    }
    if (stopping && after_stop >= kMaxBytesAfterStop) return;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (stopping && n > 0) after_stop += static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) {
      // The last line may lack its line feed.
      if (!pending.empty() && qv::text::valid_utf8(pending)) on_line(std::string_view(pending));
      return;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t used = 0;
    for (;;) {
      const std::string_view rest = std::string_view(pending).substr(used);
      const std::size_t nl = rest.find('\n');
      std::size_t take;
      if (nl != std::string_view::npos && nl < kMaxLinePiece) take = nl + 1;
      else if (rest.size() >= kMaxLinePiece) take = kMaxLinePiece;
      else break;
      const std::string_view line = rest.substr(0, take);
      used += take;
      if (!qv::text::valid_utf8(line) || !on_line(line)) return;
    }
    pending.erase(0, used);
  }
}

}  // namespace qv_stream::support_runtime
