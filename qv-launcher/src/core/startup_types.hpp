// Shared launcher state types: the setup purpose, the account context and the company
// host registration. Plain values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv_stream/team_host_registration.hpp"

namespace qv_launcher {

// What the user set this launcher up for, asked on a fresh profile.
enum class SetupPurpose : std::uint8_t { Connect, Share, NotAsked, Ask };
inline constexpr std::array<std::string_view, 4> kSetupPurposeLabels = {"connect", "share", "not asked", "ask"};
static_assert(kSetupPurposeLabels.size() == static_cast<std::size_t>(SetupPurpose::Ask) + 1, "label for each purpose");
inline std::string_view label(SetupPurpose p) { return kSetupPurposeLabels[static_cast<std::size_t>(p)]; }

}  // namespace qv_launcher

namespace qv_launcher::startup {

// The directory and 64-bit account identity of the saved Viewer credential.
struct AccountContext {
  std::string directory;
  std::uint64_t identity = 0;
  bool operator==(const AccountContext&) const = default;
};

// The company registration status the shell keeps and the registration card draws.
struct CompanyHostRegistrationState {
  enum class Kind : std::uint8_t { Checking, NotRegistered, Active, Unavailable, NeedsReregistration };
  Kind kind = Kind::Checking;
  std::string fingerprint;  // Active: the installed policy's host fingerprint
  // NeedsReregistration: the check the user sees, which a reset must still match.
  std::optional<qv_stream::team_host::CheckedRegistration> checked;

  bool registered() const { return kind == Kind::Active; }
  bool check_pending() const { return kind == Kind::Checking; }
};

}  // namespace qv_launcher::startup
