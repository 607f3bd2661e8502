// The one-time support password and the wiped buffer the support modules hold
// serialised secrets in. Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "qv/error.hpp"
#include "qv/secret.hpp"

namespace qv_stream::support_auth {

// Launch-configuration lines, attended commands and frames: zeroed over its whole
// capacity when dropped.
using Secret = qv::Secret;

inline constexpr std::string_view kPasswordAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
inline constexpr std::size_t kPasswordLength = 10;

// Fills the span with secure random bytes or fails.
using RandomSource = std::function<qv::Status(std::span<std::uint8_t>)>;

// Ten characters of kPasswordAlphabet, each equally likely (bytes of 228 and above,
// 4 x 57, are drawn again). A failing source fails the call with
// "secure random unavailable": there is no weaker fallback.
qv::Result<Secret> generate_password();
qv::Result<Secret> generate_password(const RandomSource& random);

}  // namespace qv_stream::support_auth
