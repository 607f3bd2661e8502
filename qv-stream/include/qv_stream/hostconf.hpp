// The Personal Host's settings file "host.conf" as the host program's arguments, and
// the keys a Personal Host start writes into it first.
// Stateless; thread-safe as far as the settings file's merging save is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/error.hpp"

namespace qv_stream::hostconf {

// Sets "capture", "signal", "signal-fp" (removed when `signal_fp` is absent or empty)
// and "name" unless the file already has a non-empty one; merges into a fresh read.
qv::Status save_personal_start(std::string_view name, std::string_view signal,
                               const std::optional<std::string>& signal_fp);

// "--key" [value] per setting in file order; "file-root" (last one wins) goes last.
// A missing or unreadable file gives no arguments.
std::vector<std::string> as_args();

}  // namespace qv_stream::hostconf
