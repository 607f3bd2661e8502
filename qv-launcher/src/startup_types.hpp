// Shared launcher state types of the account context and the company host
// registration. Plain values.
#pragma once

#include <cstdint>
#include <string>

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

  bool registered() const { return kind == Kind::Active; }
  bool check_pending() const { return kind == Kind::Checking; }
};

}  // namespace qv_launcher::startup
