// Support IDs: 12 ASCII digits, shown in groups of three. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "qv/error.hpp"

namespace qv_stream::support_runtime {

inline constexpr std::size_t kSupportIdDigits = 12;
inline constexpr std::string_view kInvalidSupportId = "ID는 숫자 12자리입니다.";

// Typed input to the canonical ID: tab, line feed, form feed, carriage return, space
// and "-" are dropped, the rest must be exactly 12 ASCII digits (kInvalidSupportId).
qv::Result<std::string> normalize_id(std::string_view typed);

}  // namespace qv_stream::support_runtime
