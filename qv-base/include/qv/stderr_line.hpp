// Diagnostic lines on standard error. Each line goes out in a single write(2), so lines
// from different threads, and from children that share the descriptor, never
// interleave. Write errors are ignored: a closed standard error never disturbs the
// caller. Thread-safe; no state.
#pragma once

#include <string_view>

namespace qv {

// Writes `text` (as qv::outgoing writes it) and a line feed; a text that already ends in
// one gets no second.
void stderr_line(std::string_view text);

}  // namespace qv
