// The check that a folder configured for file transfer lies strictly inside an
// allowed base folder, with no path tricks. Pure; thread-safe.
#pragma once

#include <string_view>

namespace qv_stream::file_transfer_host {

// Both absolute; `path` below `base` component-wise (not equal to it); and no empty,
// "." or ".." component in `path` (so no doubled or trailing "/").
bool service_path_valid(std::string_view path, std::string_view base);

}  // namespace qv_stream::file_transfer_host
