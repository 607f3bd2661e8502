// Test-only: whether this process has fixed its configuration directory yet, asked
// without fixing it (dir() would). Only tests include this header.
#pragma once

#include "qv_stream/configdir.hpp"

namespace qv_stream::configdir::testing {

// True once dir() is fixed; profile_root(), dir() and the file lookups then resolve nothing new.
bool dir_resolved();

}  // namespace qv_stream::configdir::testing
