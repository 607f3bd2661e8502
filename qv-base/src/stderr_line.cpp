#include "qv/stderr_line.hpp"

#include <unistd.h>

#include <string>

#include "qv/fd.hpp"
#include "qv/outgoing.hpp"

namespace qv {

void stderr_line(std::string_view text) {
  std::string line = outgoing(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  // The whole line in one call: a pipe takes up to PIPE_BUF bytes in one piece. A
  // reader that went away must not end the program with SIGPIPE.
  (void)write_all_to_pipe(STDERR_FILENO, line, "standard error");
}

}  // namespace qv
