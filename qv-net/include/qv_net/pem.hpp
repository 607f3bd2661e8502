// PEM text (RFC 7468 blocks of base64, 64-character lines, single line feeds) written and
// read by our own strict codec. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv_net {

// "-----BEGIN <label>-----\n", the base64 of `der` in lines of 64, "-----END <label>-----\n".
std::string pem_block(std::string_view label, std::span<const std::uint8_t> der);

// The first block with `label`, decoded; nullopt when there is none or it cannot be decoded.
// The markers need not start a line; white space inside the body is ignored; text around
// the block is ignored. A trailing group of fewer than four characters is refused.
std::optional<std::vector<std::uint8_t>> pem_extract(std::string_view text, std::string_view label);

}  // namespace qv_net
