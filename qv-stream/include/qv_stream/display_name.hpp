// Cleaning of human-readable names (viewer names reported by a host, names given to
// recent support connections) before they are stored or shown. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv_stream::display_name {

inline constexpr std::size_t kMaxBytes = 64;

// Trimmed, control characters dropped, cut before the first character that would
// pass 64 bytes (never inside one), trimmed again; none when nothing is left.
std::optional<std::string> sanitize(std::string_view text);

}  // namespace qv_stream::display_name
