// Test-only: whether this process has fixed its host runtime directories yet, asked
// without fixing them (session_dir() and ordinary_session_dir() would). Only tests
// include this header.
#pragma once

#include "qv_stream/hostlock.hpp"

namespace qv_stream::hostlock::testing {

// True once session_dir() is fixed; it then resolves nothing new.
bool session_dir_resolved();
// True once ordinary_session_dir() is fixed (also through lock_path() and session_dir()).
bool ordinary_session_dir_resolved();

}  // namespace qv_stream::hostlock::testing
