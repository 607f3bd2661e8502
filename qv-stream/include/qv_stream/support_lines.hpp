// The line reader shared by the readers of child output (support event lines and the
// owned host's attended event lines): one 8 KiB read buffer, lines of at most 16 KiB
// (a longer line arrives as several pieces, each handled as a line; the last one may
// lack its line feed), and reading ends
// at end of file, at a read error or at a line that is not UTF-8.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "qv/text.hpp"

namespace qv_stream::support_runtime {

inline constexpr std::size_t kLineReadBuffer = 8192;
inline constexpr std::size_t kMaxLinePiece = 16384;

// Calls `on_line` with each line, its line feed included, until it returns false.
template <class OnLine>
void read_lines(int fd, OnLine&& on_line) {
  std::string pending;
  char buf[kLineReadBuffer];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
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
