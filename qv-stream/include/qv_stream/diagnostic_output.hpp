// One diagnostic line on standard error (qv::stderr_line): written whole, so lines from
// different threads never interleave. Write errors are ignored: a closed standard error
// never disturbs the caller.
#pragma once

#include <string_view>

namespace qv_stream::diagnostic_output {

// Writes `message` and one line feed.
void stderr_line(std::string_view message);

}  // namespace qv_stream::diagnostic_output
