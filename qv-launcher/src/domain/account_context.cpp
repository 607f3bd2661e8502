/*
 * Works out which directory the launcher is set to use and which saved Viewer credential belongs
 * to it. The client settings are read as viewer arguments and reduced to a DirectorySetting; for a
 * hosted directory, strict_account_credentials then loads the credential and names it by a hash.
 * That hash lets two sign-ins be told apart without comparing the credentials themselves.
 */
#include "domain/account_context.hpp"

#include <array>
#include <bit>
#include <utility>
#include <vector>

#include "qv_signal/transport.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/clientconf.hpp"

namespace qv_launcher::account_effects {

namespace {

// The additions are meant to wrap at 64 bits. The order of steps and the rotation counts define
// the hash, so changing any of them changes every identity.
struct SipState {
  std::array<std::uint64_t, 4> v{0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL,
                                 0x7465646279746573ULL};  // the zero key mixed in
  void round() {
    v[0] += v[1];
    v[1] = std::rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = std::rotl(v[0], 32);
    v[2] += v[3];
    v[3] = std::rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = std::rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = std::rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = std::rotl(v[2], 32);
  }
  void block(std::uint64_t m) {
    v[3] ^= m;
    round();  // one compression round
    v[0] ^= m;
  }
};

// Reads byte by byte, so the result does not depend on the machine's byte order or on alignment:
// bytes 01 02 give 0x0201, and n = 0 gives 0. n must not exceed 8, or the shift would reach 64.
std::uint64_t little_endian(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
  return m;
}

}  // namespace

std::optional<DirectorySetting> signal_config(std::span<const std::string> args) {
  std::optional<std::string> directory;
  std::optional<std::string> fingerprint;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool is_signal = args[i] == "--signal";
    if (!is_signal && args[i] != "--signal-fp") continue;
    auto& target = is_signal ? directory : fingerprint;
    // The next argument is taken as the value even if it looks like a flag: "--signal --signal-fp
    // x" sets the directory to "--signal-fp" and ignores x.
    if (i + 1 < args.size()) {
      target = args[++i];
    } else {
      target.reset();
    }
  }
  if (!directory) return std::nullopt;
  if (!fingerprint && !qv_signal::transport::is_hosted(*directory)) return std::nullopt;
  return DirectorySetting{std::move(*directory), std::move(fingerprint)};
}

std::optional<DirectorySetting> signal_config() {
  const std::vector<std::string> args = qv_stream::clientconf::as_args();
  return signal_config(args);
}

std::uint64_t account_identity(std::string_view credential) {
  qv::Secret bytes(credential);  // the credential's copy is wiped with it
  bytes.push_back('\xff');
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.view().data());
  const std::size_t n = bytes.view().size();
  SipState s;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.block(little_endian(p + i, 8));
  // At most 7 bytes remain, which leaves the top byte free for the length. A 3-byte credential
  // plus 0xFF gives n = 4: no full block, then four bytes with 4 in the top byte.
  s.block(little_endian(p + i, n - i) | (std::uint64_t{n & 0xff} << 56));
  s.v[2] ^= 0xff;
  for (int r = 0; r < 3; ++r) s.round();  // three finalisation rounds
  return s.v[0] ^ s.v[1] ^ s.v[2] ^ s.v[3];
}

qv::Result<std::optional<AccountCredentials>> strict_account_credentials(
    const std::optional<DirectorySetting>& setting) {
  if (!setting || !qv_signal::transport::is_hosted(setting->directory)) return std::nullopt;
  auto token = qv_stream::account::strict_token_for(qv_stream::account::CredentialKind::Viewer);
  if (!token) return std::unexpected(std::move(token.error()));
  // No saved credential is an ordinary empty result, kept apart from the store error returned
  // above.
  if (!*token) return std::nullopt;
  // Computed while the token still holds the credential, which is moved out on the next line.
  const std::uint64_t identity = account_identity((*token)->view());
  return AccountCredentials{setting->directory, identity, std::move(**token)};
}

}  // namespace qv_launcher::account_effects
