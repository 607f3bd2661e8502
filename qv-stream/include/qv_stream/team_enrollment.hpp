// Enrolls this computer into a company ("Team") directory as a company host or a Team
// viewer: checks the options, takes the enrollment lock (and for a host the run guard),
// prepares the host identity and a fresh credential, asks the directory for a code,
// obtains an approval (device code, e-mail link, employee sign-in or registration key) and
// publishes the approved credential as one private result file through the cancellation
// handle. The failure texts are fixed: the background jobs sort failures by them.
// Each call blocks its (job) thread for up to the code's lifetime (600 s); the only object
// shared with other threads is the cancellation handle.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_stream/enrollment_cancellation.hpp"
#include "qv_stream/enrollment_files.hpp"
#include "qv_stream/enrollment_options.hpp"
#include "qv_stream/managed_session.hpp"

namespace qv_stream::team_enrollment {

inline constexpr std::size_t kMaxReplyBytes = 8192;
inline constexpr int kComputerRequestAttempts = 2;

// How the approval is obtained.
struct EnrollmentMethod {
  // Somebody approves the code on the company website while this computer polls.
  struct DeviceCode {};
  // Viewer only: the directory mails an approval link; this computer polls.
  struct Email {
    std::string address;
  };
  // Host only: an employee's saved viewer credentials register this computer at once.
  struct EmployeeSignIn {
    managed_session::ViewerCredentials credentials;
    std::string workspace_id;
  };
  // Host only: the company's workspace ID and its 64-character registration key.
  struct RegistrationKey {
    std::string workspace_id;
    qv::Secret registration_key;
  };
  std::variant<DeviceCode, Email, EmployeeSignIn, RegistrationKey> way;
};

// What a person needs to approve a code; the callback gets it by reference, no copy is kept.
struct EnrollmentInstructions {
  std::string user_code;
  std::string verification_uri;
  std::optional<std::string> host_fingerprint;  // the fingerprint the credential is bound to
  std::int64_t expires_at = 0;                  // Unix milliseconds
};

struct EnrollmentReceipt {
  std::string device_id;
  std::filesystem::path path;  // "managed-host.json" or "managed-viewer.json" in the config dir
};

using InstructionsCallback = std::function<void(const EnrollmentInstructions&)>;

// Waits `d` or until `stop` fires (the default pause of the poll).
void wait_or_stop(std::chrono::nanoseconds d, std::stop_token stop);

// What the protocol times against. Tests pass a ManualClock and a pause that moves it.
struct EnrollmentTiming {
  const qv::Clock* clock = &qv::system_clock();
  std::function<void(std::chrono::nanoseconds, std::stop_token)> pause = wait_or_stop;
};

// The whole enrollment. `poll_delay` replaces the code reply's interval when given; the
// callback is called at most once, only for the polled methods.
qv::Result<EnrollmentReceipt> enroll_cancellable_with_request(EnrollmentOptions options, EnrollmentMethod method,
                                                              const EnrollmentCancellation& cancellation,
                                                              std::optional<std::chrono::nanoseconds> poll_delay,
                                                              const InstructionsCallback& on_instructions,
                                                              const EnrollmentTiming& timing = {});

qv::Result<EnrollmentReceipt> enroll_cancellable(EnrollmentOptions options, const EnrollmentCancellation& cancellation,
                                                 const InstructionsCallback& on_instructions);
qv::Result<EnrollmentReceipt> enroll_cancellable_with_poll_delay(EnrollmentOptions options,
                                                                 const EnrollmentCancellation& cancellation,
                                                                 std::optional<std::chrono::nanoseconds> poll_delay,
                                                                 const InstructionsCallback& on_instructions);
// Employee sign-in with the viewer credentials saved in the profile's configuration directory.
qv::Result<EnrollmentReceipt> request_host_enrollment(EnrollmentOptions options, std::string_view workspace_id,
                                                      const EnrollmentCancellation& cancellation,
                                                      const InstructionsCallback& on_instructions);
qv::Result<EnrollmentReceipt> enroll_host_with_viewer_credentials(EnrollmentOptions options,
                                                                  managed_session::ViewerCredentials credentials,
                                                                  std::string_view workspace_id,
                                                                  const EnrollmentCancellation& cancellation,
                                                                  const InstructionsCallback& on_instructions);
qv::Result<EnrollmentReceipt> enroll_host_with_registration_key(EnrollmentOptions options,
                                                                std::string_view workspace_id,
                                                                qv::Secret registration_key,
                                                                const EnrollmentCancellation& cancellation);
// `link_sent` is called at most once, when the directory has mailed the link.
qv::Result<EnrollmentReceipt> enroll_viewer_with_email(EnrollmentOptions options, std::string_view email,
                                                       const EnrollmentCancellation& cancellation,
                                                       const std::function<void()>& link_sent);

// The account-level Team viewer registration ("managed-viewer.json", version 2) as its file
// holds it, before the writer's final line feed; `authority` has no trailing "/".
qv::Secret viewer_registration_v2(std::string_view authority, const qv::Secret& viewer_token);

// The fixed failure texts of each exchange for a status it does not accept.
qv::Error code_request_status_error(int status);
qv::Error email_login_status_error(int status);
qv::Error computer_request_status_error(int status);
qv::Error registration_key_status_error(int status);
qv::Error approval_status_error(int status);
// A refused computer registration: a 409 whose body's "code" is "host_registration_exists"
// is ExistingCompanyRegistration; `body` is none when it could not be read.
qv::Error computer_request_error(int status, const std::optional<std::string>& body);

}  // namespace qv_stream::team_enrollment
