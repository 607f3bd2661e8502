// Who owns the console: the owner of the console device of the system layout (the
// user logged in at the screen on the product's home platform). Stateless; thread-safe.
#pragma once

#include <sys/types.h>

#include "qv/error.hpp"

namespace qv_platform {

// The device's owner, links followed; failures carry errno.
qv::Result<uid_t> console_owner();

}  // namespace qv_platform
