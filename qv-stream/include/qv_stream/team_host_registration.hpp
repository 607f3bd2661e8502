// Whether the company directory still accepts this computer's host registration, and
// removing a revoked or rejected registration ("managed-host.json") so the computer
// can be registered again. Every conclusion is tied to the SHA-256 of the exact file
// that was checked, so a file that changes underneath is never acted upon.
// Stateless; blocking (run on a job thread); the reset holds the enrollment lock and
// the run lock for its whole duration.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "qv/error.hpp"
#include "qv_stream/managed_session.hpp"

namespace qv_stream::team_host {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxPolicyFileBytes = 65536;

using Digest = std::array<std::uint8_t, 32>;
using RegistrationStatus = managed_session::RegistrationStatus;

struct CheckedRegistration {
  std::string fingerprint;  // the policy's host fingerprint, 64 lower-case hex digits
  Digest digest{};          // SHA-256 of "managed-host.json" as checked
  RegistrationStatus status = RegistrationStatus::Active;
  bool operator==(const CheckedRegistration&) const = default;
};

// SHA-256 of the policy file (a private regular file of at most 64 KiB, never reached
// through a link).
qv::Result<Digest> registration_snapshot(const fs::path& policy_file);

// None without a company host policy; otherwise the directory's answer for it.
qv::Result<std::optional<CheckedRegistration>> check_host_registration(std::stop_token stop = {});

// Deletes `path` only when `fresh` (a check made now) matches `expected` (the check the
// user saw) and the file still has the digest both were made from.
qv::Status remove_checked_registration(const fs::path& path, const CheckedRegistration& expected,
                                       const qv::Result<std::optional<CheckedRegistration>>& fresh);

// Under the enrollment lock and the run lock, with no host running: checks again and
// removes a revoked or rejected registration that is still the one `expected` names.
qv::Status reset_rejected_host_registration(const CheckedRegistration& expected, std::stop_token stop = {});

}  // namespace qv_stream::team_host
