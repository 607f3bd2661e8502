/*
 * Supports enrolling this device with a team or registering it as a company Host. It checks the
 * configured address, builds the approval link, and sorts failures into outcomes by searching the
 * error text against ordered tables. The company state object follows one attempt at a time:
 * `begin` hands out a generation, and instructions and results must bring the same number back to
 * be accepted. Starting again is possible only once the attempt is idle.
 */
#include "domain/enrollment.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "domain/enrollment_messages.hpp"
#include "qv_net/origins.hpp"
#include "qv_signal/login.hpp"
#include "qv_signal/transport.hpp"
#include "qv_stream/enrollment_cancellation.hpp"
#include "qv_stream/enrollment_files.hpp"
#include "qv_stream/enrollment_options.hpp"

namespace qv_launcher::enrollment {

namespace te = qv_stream::team_enrollment;

// Returns the directory's web origin with a closing slash, or a sentence that can be shown to the
// user. The checks go from the general to the particular: nothing configured, not hosted, no
// accepted origin, not HTTPS.
std::expected<std::string, std::string> team_enrollment_authority(const std::optional<std::string>& directory) {
  if (!directory) return std::unexpected("Configure the Quorvel hosted directory to connect this device.");
  if (!qv_signal::transport::is_hosted(*directory))
    return std::unexpected("Team enrollment is available through the hosted directory only.");
  auto origin = qv_signal::login::trusted_web_origin(*directory);
  if (!origin) return std::unexpected("The configured hosted directory is not a safe enrollment address.");
  std::string site = *origin + "/";
  if (!site.starts_with("https://")) return std::unexpected("Team enrollment requires a secure HTTPS hosted directory.");
  return site;
}

// Joins page and code into a link on the configured origin: origin O, page O/approve and code
// AB-12 give O/approve#code=AB-12. As a fragment, the code is not sent to the server with the page
// request.
qv::Result<std::string> approval_url(std::string_view directory, std::string_view page, std::string_view code) {
  // Emptiness is tested separately because `all_of` is true for an empty range. The permitted
  // characters need no escaping in a fragment.
  const bool code_ok = !code.empty() && std::ranges::all_of(code, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!code_ok) return std::unexpected(qv::Error("Invalid approval code"));
  auto origin = qv_signal::login::trusted_web_origin(directory);
  if (!origin) return std::unexpected(std::move(origin.error()));
  // A prefix match alone would also accept a longer host name that begins with the same text. The
  // remainder must therefore start with a single slash, and it may hold no query or fragment of
  // its own ahead of the one added below.
  if (!page.starts_with(*origin)) return std::unexpected(qv::Error("Approval page is not on the configured Quorvel website"));
  const std::string_view rest = page.substr(origin->size());
  if (rest.empty() || !rest.starts_with('/') || rest.starts_with("//") || rest.find_first_of("?#") != rest.npos)
    return std::unexpected(qv::Error("Invalid approval page"));
  return *origin + std::string(rest) + "#code=" + std::string(code);
}

// Maps the hosted web and account origins to the company origin, ending in one slash. Trailing
// slashes are ignored for the comparison only; any other authority is returned exactly as given.
std::string key_registration_authority(std::string_view authority) {
  std::string_view bare = authority;
  while (bare.ends_with('/')) bare.remove_suffix(1);
  std::string out(authority);
  if (bare == qv_net::kHostedWebOrigin || bare == qv_net::kHostedAccountOrigin) {
    out.assign(qv_net::kHostedCompanyOrigin);
    out.push_back('/');
  }
  return out;
}

bool device_name_valid(std::string_view name) { return te::valid_device_name(name); }

namespace {

template <class Outcome>
struct Row {
  // One fragment found is enough. Fragments are written in lower case because the text they are
  // searched in has been lowered.
  std::initializer_list<std::string_view> any;
  Outcome outcome;
  std::initializer_list<std::string_view> all{};  // matches too when every one is present
};

using Team = TeamEnrollmentOutcome;

// First match wins, so the specific texts come before the words they contain.
const std::array<Row<Team>, 8> kTeamRows{{
    {{"invalid team enrollment expiration", "team enrollment response contained an invalid expiration"},
     Team::InvalidTime},
    {{"expired"}, Team::Expired},
    {{"denied", "forbidden"}, Team::Denied},
    {{"already exists; refusing to overwrite or reassign it"}, Team::AlreadyEnrolled},
    {{"another team enrollment is already using"}, Team::Busy},
    {{"temporarily rate limited"}, Team::RateLimited},
    {{"could not be saved", "publish"}, Team::NotSaved},
    {{"team enrollment is not enabled", "http 404", "http 405", "http 501", "not implemented"}, Team::Unsupported},
}};

// The order decides here as well: "registration key expired" has to reach the rejected-key row
// before the plain "expired" row claims it. The running row has a second way to match, since a
// text like "host process 4120 is running" has a number between its two fragments.
const std::array<Row<CompanyHostEnrollmentOutcome>, 16> kRows{{
    {{"invalid team enrollment expiration", "team enrollment response contained an invalid expiration"},
     kHostInvalidTime},
    {{"employee sign-in is no longer authorized", "employee sign-in is required"}, kHostEmployeeSignIn},
    {{"employee sign-in belongs to a different directory"}, kHostCompanyRefused},
    {{"computer registration requests are not supported"}, kHostEmployeeRequestsUnsupported},
    {{"computer registration request is unavailable"}, kHostCompanyRefused},
    {{"team id or registration key was rejected", "registration key expired",
      "registration key is no longer available"},
     kHostKeyRejected},
    {{"team key registration is not supported"}, kHostKeyRegistrationUnsupported},
    {{"expired"}, kHostExpired},
    {{"denied", "forbidden"}, kHostDenied},
    {{"already exists; refusing to overwrite or reassign it"}, kHostAlreadyRegistered},
    {{"because the host is running"}, kHostRunning, {"host process ", " is running"}},
    {{"another team enrollment is already using"}, kHostBusy},
    {{"temporarily rate limited"}, kHostRateLimited},
    {{"could not be saved", "publish"}, kHostNotSaved},
    {{"host identity", "identity-path", "configuration directory", "capture lock"}, kHostLocalIdentity},
    {{"team enrollment is not enabled", "http 404", "http 405", "http 501", "not implemented"}, kHostUnsupported},
}};

// Indexed by the outcome's numeric value, so the entries must keep the order of the enumerators,
// and a new outcome needs its text at the same position. Neighbouring literals without a comma
// form one notice; with too few entries the array still compiles and ends in null pointers.
constexpr std::array<const char*, 18> kNotices{
    "Company Host registration was cancelled on this computer. If an administrator already approved it, remove the "
    "new asset on the website before retrying.",
    "The company registration time is invalid. Check this computer's date and time, then try again. If it persists, "
    "contact your company administrator.",
    "The registration request expired. Start registration again.",
    "Company Host registration was denied. Ask a company administrator if this computer still needs access.",
    "Company Host registration is unavailable on this server.",
    "A Host registration already exists. Quorvel did not overwrite it. Check the saved registration below.",
    "A company computer with this name is already registered. Automatic registration was paused. Check the existing "
    "registration on the company website or contact an administrator.",
    "Hosting is running. Stop it before registering. If approval already completed, remove the newly approved asset "
    "on the website before retrying.",
    "Another device registration is already running. Wait for it to finish, then try again.",
    "Company Host registration is temporarily busy. Wait a moment, then try again.",
    "The local Host identity or secure storage could not be used. Fix the existing Host files before retrying.",
    "The company Host was approved but could not be saved. Remove that asset on the website before retrying.",
    "Employee company access is no longer authorized. Sign in again, then request registration.",
    "The company could not accept this registration request. Refresh company access and try again.",
    "Employee registration requests are not available on this server. Use Administrator setup below.",
    "The company ID or registration key was rejected. Ask an administrator for a new key.",
    "Company key registration is not available on this server. Use Administrator setup below.",
    "Could not contact company Host registration. Check the connection and try again.",
};

// An empty fragment is found in any text, so a row containing one would match every error.
bool contains(std::string_view text, std::string_view fragment) { return text.find(fragment) != text.npos; }

std::string lowered_chain(const qv::Error& error) {
  std::string text = error.to_string();
  // Lowers ASCII letters only, whatever the locale, and leaves the bytes of other UTF-8 characters
  // intact.
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return text;
}

// Rows are tried from the top. The size test is needed because `all_of` holds for an empty list:
// without it the first row with no `all` fragments would match everything.
template <class Outcome, std::size_t N>
std::optional<Outcome> first_match(const std::array<Row<Outcome>, N>& rows, const std::string& text) {
  const auto has = [&](std::string_view f) { return contains(text, f); };
  for (const auto& row : rows)
    if (std::ranges::any_of(row.any, has) || (row.all.size() > 0 && std::ranges::all_of(row.all, has)))
      return row.outcome;
  return std::nullopt;
}

}  // namespace

TeamEnrollmentOutcome classify_team_enrollment_error(const qv::Error& error) {
  // Cancellation is recognised by the error itself before any wording is searched, so its text
  // cannot lead to another outcome. Text that no row knows counts as unreachable.
  if (te::is_enrollment_cancelled(error)) return Team::Cancelled;
  return first_match(kTeamRows, lowered_chain(error)).value_or(Team::Unreachable);
}

CompanyHostEnrollmentOutcome classify_company_host_enrollment_error(const qv::Error& error) {
  if (te::is_enrollment_cancelled(error)) return kHostCancelled;
  // Also decided by type, ahead of the table, so a name already registered does not depend on the
  // wording of the message.
  if (error.is<te::ExistingCompanyRegistration>()) return kHostNameTaken;
  return first_match(kRows, lowered_chain(error)).value_or(kHostUnreachable);
}

const char* company_host_enrollment_notice(CompanyHostEnrollmentOutcome outcome) {
  // A value beyond the table gets the unreachable notice. The pointer refers to a string literal,
  // so the caller has nothing to free.
  return outcome < kNotices.size() ? kNotices[outcome] : kNotices[kHostUnreachable];
}

}  // namespace qv_launcher::enrollment

namespace qv_launcher::enrollment {

// Returns the number that the attempt's later calls must present. While another attempt is under
// way nothing changes, not even the generation, so that attempt's result is still accepted.
std::optional<std::uint64_t> CompanyHostEnrollmentState::begin() {
  if (!attempt.idle()) return std::nullopt;
  ++attempt.generation;
  attempt.phase = PhaseRequesting{};
  notice.reset();
  return attempt.generation;
}

bool CompanyHostEnrollmentState::show_instructions(std::uint64_t generation, std::string code, std::string page,
                                                   std::string fingerprint, std::uint64_t expires_at_ms,
                                                   std::optional<std::string> workspace_name) {
  // Accepted only while requesting. Instructions that arrive after a cancel request, or from an
  // earlier attempt, are dropped and cannot overwrite the newer phase.
  if (generation != attempt.generation || !std::holds_alternative<PhaseRequesting>(attempt.phase)) return false;
  attempt.phase = CompanyHostInstructions{std::move(code), std::move(page), std::move(fingerprint),
                                          std::move(workspace_name), expires_at_ms};
  return true;
}

bool CompanyHostEnrollmentState::mark_cancel_requested(bool accepted) {
  // Once cancelling or finishing, or when idle, a further request returns false and leaves the
  // phase alone.
  if (!std::holds_alternative<PhaseRequesting>(attempt.phase) &&
      !std::holds_alternative<CompanyHostInstructions>(attempt.phase))
    return false;
  // Either way the attempt is not idle yet: `begin` keeps refusing until `finish` or an
  // invalidation ends it.
  if (accepted)
    attempt.phase = PhaseCancelling{};
  else
    attempt.phase = PhaseFinishing{};
  return true;
}

std::optional<CompanyHostEnrollmentOutcome> CompanyHostEnrollmentState::finish(std::uint64_t generation,
                                                                              CompanyHostEnrollmentOutcome outcome) {
  // The idle test makes a result count once: a second call with the same generation returns
  // nothing. The outcome goes back to the caller, and `notice` is not set here.
  if (generation != attempt.generation || attempt.idle()) return std::nullopt;
  attempt.phase = PhaseIdle{};
  return outcome;
}

// Goes further than `finish`, which changes only the phase: the prepared data, the entered
// registration key and the notice are dropped together with the attempt.
void CompanyHostEnrollmentState::invalidate() {
  prepared.reset();
  attempt.invalidate();
  registration_key.clear();
  notice.reset();
}

}  // namespace qv_launcher::enrollment
