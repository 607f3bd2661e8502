// Older profiles kept one credential of either role in "device-token". The first time
// a role is asked for, its owner is asked which role that credential has and, when it
// is the one asked for, the credential moves into the role's file. The credential lock
// is never held across the network request; a sign-in or sign-out meanwhile wins.
// Runs on the caller's thread; the identity request is aborted at once by a stop request.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_stream/account.hpp"

namespace qv_stream::account {

// A private legacy credential file exists and the Viewer role is not signed out.
bool legacy_token_exists();

// The role's credential for a connection to `directory`, moving the legacy one into the
// role when the directory confirms it belongs there. None when there is none to give.
qv::Result<std::optional<qv::Secret>> resolve_token(std::string_view directory, CredentialKind role,
                                                    std::stop_token stop = {});
qv::Result<std::optional<qv::Secret>> resolve_token_in(const fs::path& config_dir, std::string_view directory,
                                                       CredentialKind role, std::stop_token stop = {});

// The move itself; the caller holds the CredentialLock and has confirmed the role.
qv::Result<std::optional<qv::Secret>> migrate_verified_legacy_locked(const fs::path& config_dir, CredentialKind role,
                                                                     std::string_view verified);

namespace in {
bool legacy_token_exists(const std::optional<fs::path>& dir);
}  // namespace in

}  // namespace qv_stream::account
