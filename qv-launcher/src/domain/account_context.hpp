// What the account jobs see of this launcher's configuration: the directory setting
// from the client settings, and the account credentials it implies, each named by a
// 64-bit identity that tells one sign-in from another without keeping the credential in
// view. Reads the client settings and the credential store on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/secret.hpp"

namespace qv_launcher::account_effects {

struct DirectorySetting {
  std::string directory;
  std::optional<std::string> fingerprint;
  bool operator==(const DirectorySetting&) const = default;
};

// From viewer arguments: the last "--signal" and "--signal-fp" values win, a flag in last
// position without a value clears its setting; a self-hosted address needs a fingerprint.
std::optional<DirectorySetting> signal_config(std::span<const std::string> args);
// From the client settings file.
std::optional<DirectorySetting> signal_config();

// SipHash-1-3 with both keys zero over the credential's bytes followed by 0xFF.
std::uint64_t account_identity(std::string_view credential);

struct AccountCredentials {
  std::string directory;
  std::uint64_t identity = 0;
  qv::Secret token;
};

// None without a hosted directory or a saved Viewer credential; credential store errors
// (a busy store included) as they are.
qv::Result<std::optional<AccountCredentials>> strict_account_credentials(
    const std::optional<DirectorySetting>& setting);
}  // namespace qv_launcher::account_effects
