// Opens an address in the desktop's default handler with xdg-open, started with
// an argument vector (never a shell) and its output discarded. A target that
// starts with "-" is refused, since the opener would read it as an option.
// [X] https pages and any address the desktop knows  [ ] waiting for the browser
// (xdg-open ends once it has handed the address over). Thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "qv/error.hpp"
#include "qv/process.hpp"

namespace qv_platform::opener {

inline constexpr std::string_view kXdgOpen = "/usr/bin/xdg-open";

// Starts the opener on `target`; its exit status tells whether the hand-over worked.
qv::Result<qv::process::Child> start(std::string_view target, const std::filesystem::path& program = kXdgOpen);

}  // namespace qv_platform::opener
