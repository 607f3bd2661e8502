// The rules both enrollments share: the directory authority an enrollment of this
// computer uses, the manual approval page, and the sorting of a failed company-host
// enrollment into one fixed notice (the error's own text is never shown).
// Pure functions; thread-safe.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/enrollment_messages.hpp"
#include "qv/error.hpp"

namespace qv_launcher::enrollment {

// The Team authority of the configured directory (its trusted web origin and "/"), or
// the refusal text that says why there is none.
std::expected<std::string, std::string> team_enrollment_authority(const std::optional<std::string>& directory);

// The approval page with the code in its fragment.
qv::Result<std::string> approval_url(std::string_view directory, std::string_view page, std::string_view code);

// Registration keys belong to the hosted company origin, whichever hosted origin the
// directory is configured with; any other authority is kept as given.
std::string key_registration_authority(std::string_view authority);

// 1 to 128 UTF-16 code units, trimmed, no C0 or C1 control character.
bool device_name_valid(std::string_view name);

// The failure a Team viewer enrollment's error stands for.
TeamEnrollmentOutcome classify_team_enrollment_error(const qv::Error& error);

CompanyHostEnrollmentOutcome classify_company_host_enrollment_error(const qv::Error& error);
// The fixed notice of a failure outcome; any other reads as Unreachable.
const char* company_host_enrollment_notice(CompanyHostEnrollmentOutcome outcome);

namespace notice {
inline constexpr const char* kHostDirectoryChanged = "The hosted directory changed. Review it before registering this Host.";
inline constexpr const char* kComputerName = "Enter a computer name without extra spaces or control characters.";
inline constexpr const char* kSavedNameChanged =
    "The saved Computer Name changed or could not be read. Review it before registering.";
inline constexpr const char* kWillNotReplace = "Quorvel will not replace the existing company Host registration.";
inline constexpr const char* kConfigFolder = "The Quorvel configuration folder is unavailable on this computer.";
inline constexpr const char* kIdentityFolder = "The Quorvel Host identity folder is unavailable on this computer.";
inline constexpr const char* kAnotherHost = "Another Host acquired this computer. Check Host status before registering.";
inline constexpr const char* kRegistered =
    "Company computer registered. Manage access in company computers; start the Host separately when ready. "
    "Checking the saved registration…";
inline constexpr const char* kRegisteredArmed =
    "Company computer registered. Checking the saved registration before hosting…";
inline constexpr const char* kOpeningApproval = "Opening the approval page in your browser…";
inline constexpr const char* kApprovalFailed = "Could not open the approval page: {error}";
inline constexpr const char* kNoHostedDirectory = "Hosted directory is unavailable";
inline constexpr const char* kHostingActive =
    "Hosting is active or its owner could not be verified. Finish the current session and check Host status before "
    "registering.";
inline constexpr const char* kWaitingForSupportHost =
    "Preparing this computer for company registration. Waiting for its idle support host to exit…";
inline constexpr const char* kNotReleased =
    "The support host has not safely released this computer. Registration is paused. Finish any current session, "
    "cancel this request, then check Host status and try again.";
inline constexpr const char* kParkedCancelled =
    "Company registration cancelled. Any existing support session can finish normally.";
}  // namespace notice

}  // namespace qv_launcher::enrollment
