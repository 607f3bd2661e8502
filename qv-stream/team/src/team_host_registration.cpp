/*
 * Removes a rejected Host registration from the configuration directory, provided it is still the
 * one that was checked. A check pairs the service's status answer with a SHA-256 digest of the
 * policy file. The reset takes its locks, repeats the check and hands the old and new results to
 * the removal, which compares them and digests the file once more just before the unlink. A
 * mismatch at any of these steps returns an error and leaves the file in place.
 */
#include "qv_stream/team_host_registration.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include "qv_stream/configdir.hpp"
#include "qv_stream/enrollment_files.hpp"
#include "qv_stream/team_host_launch.hpp"
#include "qv_stream/team_host_verify.hpp"

namespace qv_stream::team_host {

namespace {

constexpr std::string_view kPolicyFile = "managed-host.json";

Digest sha256(std::string_view bytes) {
  Digest d{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
  return d;
}

}  // namespace

qv::Result<Digest> registration_snapshot(const fs::path& policy_file) {
  auto bytes = read_regular_bounded(policy_file, kMaxPolicyFileBytes, RegularFilePolicy::PrivateToUser);
  if (!bytes) return std::unexpected(bytes.error());
  const Digest d = sha256(*bytes);
  qv::cleanse(*bytes);  // it holds the host credential
  return d;
}

qv::Result<std::optional<CheckedRegistration>> check_host_registration(std::stop_token stop) {
  auto first = managed_session::load_host_policy();
  if (!first) return std::unexpected(first.error());
  // No policy is a success with an empty optional, not an error. The removal turns that empty
  // value into "registration changed", since there is nothing left that matches the earlier check.
  if (!*first) return std::optional<CheckedRegistration>{};
  const auto path = configdir::file(kPolicyFile);
  if (!path) return qv::fail("configuration unavailable");
  auto digest = registration_snapshot(*path);
  if (!digest) return std::unexpected(digest.error());
  // Loaded again after the digest: the policy asked about is at least as new as the
  // bytes digested, and the second digest below catches any change in between.
  auto second = managed_session::load_host_policy();
  if (!second) return std::unexpected(second.error());
  if (!*second) return qv::fail(qv::Error("no company host policy").context("registration changed"));

  auto status = (*second)->registration_status(stop);
  if (!status) return std::unexpected(status.error());

  auto after = registration_snapshot(*path);
  if (!after) return std::unexpected(after.error());
  // Equal digests on both sides of the status request tie the answer to one file content. The
  // host_id comparison also catches a policy replaced between the first load and the first digest,
  // which the digests alone would miss.
  if (*after != *digest || (*first)->host_id != (*second)->host_id) return qv::fail("registration changed while checking");
  return std::optional<CheckedRegistration>(CheckedRegistration{(*second)->fingerprint_hex(), *digest, *status});
}

qv::Status remove_checked_registration(const fs::path& path, const CheckedRegistration& expected,
                                       const qv::Result<std::optional<CheckedRegistration>>& fresh) {
  if (!fresh) return std::unexpected(fresh.error());
  if (!*fresh) return qv::fail("registration changed");
  const CheckedRegistration& now = **fresh;
  // Each field must match the earlier check, and Active is refused even when both checks agree on
  // it.
  if (expected.status == RegistrationStatus::Active || now.status != expected.status ||
      now.fingerprint != expected.fingerprint || now.digest != expected.digest)
    return qv::fail("registration changed; check again before re-registering");
  auto digest = registration_snapshot(path);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != expected.digest) return qv::fail("registration changed");
  if (::unlink(path.c_str()) != 0)
    return qv::fail(qv::Error::from_errno(errno, path.string()).context("remove rejected Host registration"));
  return {};
}

qv::Status reset_rejected_host_registration(const CheckedRegistration& expected, std::stop_token stop) {
  if (expected.status == RegistrationStatus::Active) return qv::fail("active registration cannot be reset");
  const auto dir = configdir::dir();
  if (!dir) return qv::fail("configuration unavailable");
  // Same order as an enrollment takes them, so the two never deadlock.
  auto enrollment = team_enrollment::EnrollmentLock::acquire(*dir);
  if (!enrollment) return std::unexpected(enrollment.error());
  if (auto st = team_enrollment::remove_stale_temporaries(*dir); !st) return st;
  auto run = ManagedHostRunGuard::acquire();
  if (!run) return std::unexpected(run.error());
  if (auto clear = ensure_capture_lock_clear(); !clear) return clear;
  // Checked again while both guards are held. An error in `fresh` is not handled here because the
  // removal returns it before touching the file.
  const auto fresh = check_host_registration(stop);
  // Returning releases `run` before `enrollment` (reverse declaration order).
  return remove_checked_registration(*dir / kPolicyFile, expected, fresh);
}

}  // namespace qv_stream::team_host
