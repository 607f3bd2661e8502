/*
 * Passes a message unchanged to qv::stderr_line, under this library's own namespace.
 */
#include "qv_stream/diagnostic_output.hpp"

#include "qv/stderr_line.hpp"

namespace qv_stream::diagnostic_output {

void stderr_line(std::string_view message) { qv::stderr_line(message); }

}  // namespace qv_stream::diagnostic_output
