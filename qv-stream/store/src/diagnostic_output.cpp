#include "qv_stream/diagnostic_output.hpp"

#include <cstdio>

namespace qv_stream::diagnostic_output {

void stderr_line(std::string_view message) {
  ::flockfile(stderr);
  ::fwrite_unlocked(message.data(), 1, message.size(), stderr);
  ::fputc_unlocked('\n', stderr);
  ::fflush_unlocked(stderr);
  ::funlockfile(stderr);
}

}  // namespace qv_stream::diagnostic_output
