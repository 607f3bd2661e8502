// Internal to qv_net: PEM writing into a caller's buffer, so a key block can be built
// without stray copies (the identity wipes the buffer it hands over).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv_net::detail {

std::size_t pem_block_size(std::string_view label, std::size_t der_size);
// Appends one block; no reallocation when `out` has pem_block_size() spare capacity.
void append_pem_block(std::string& out, std::string_view label, std::span<const std::uint8_t> der);

}  // namespace qv_net::detail
