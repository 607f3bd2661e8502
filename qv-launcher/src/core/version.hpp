// The launcher's version, "0.1.0".
#pragma once

namespace qv_launcher {

const char* version();

}  // namespace qv_launcher
