// Certificate fingerprints: the SHA-256 digest of the DER of the end-entity certificate a
// peer presents, written as 64 lowercase hexadecimal characters. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qv_net {

using Fingerprint = std::array<std::uint8_t, 32>;

// SHA-256 of any bytes; a fingerprint is this over a certificate's DER.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);
Fingerprint fingerprint_of(std::span<const std::uint8_t> cert_der);
// 64 lowercase hexadecimal characters, no separators.
std::string fingerprint_hex(const Fingerprint& fp);

}  // namespace qv_net
