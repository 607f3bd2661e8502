// This computer's account credentials on disk, one per role, in the configuration
// directory: "host-token", "viewer-token", their "-logged-out" markers, the display
// e-mail cache and ".credential.lock". Every access holds the cross-process lock, which
// is never waited for: a second holder (another process or another thread) fails at
// once with CredentialStoreBusy. No in-process state; operations run on the caller's
// thread. Credentials are returned as Secrets and never reach a message. A credential
// holding a byte below 0x20 or DEL is never handed out or saved: a read fails with "the
// stored credential is malformed" and leaves the file as it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/private_file.hpp"
#include "qv/secret.hpp"
#include "qv_signal/login.hpp"

namespace qv_stream::account {

namespace fs = std::filesystem;
using qv_signal::login::CredentialKind;

inline constexpr std::string_view kHostTokenFile = "host-token";
inline constexpr std::string_view kViewerTokenFile = "viewer-token";
inline constexpr std::string_view kLegacyTokenFile = "device-token";
inline constexpr std::string_view kLogoutSuffix = "-logged-out";
inline constexpr std::string_view kLockFile = ".credential.lock";
inline constexpr std::string_view kVerifiedAccountFile = "verified-account.json";

// Another holder has the credential lock. Text "credential store is busy".
struct CredentialStoreBusy {};

// Carried by a refusal of a saved sign-in's file whose text names no file ("credential
// path is not a regular file"): one of the store's, its lock's included, or the company
// sign-in's. The file refused, and why.
struct RefusedFile {
  std::string path;
  qv::private_file::Violation what;
};

// Carried by a saved credential refused for what it holds: the file, and why.
struct MalformedFile {
  enum class Why { NotUtf8, ControlCharacters };
  std::string path;
  Why why;
};

// The held lock on ".credential.lock". Dropping it unlocks, then closes.
class CredentialLock {
 public:
  static qv::Result<CredentialLock> acquire(const fs::path& config_dir);

 private:
  explicit CredentialLock(qv::private_file::FileLock lock) : lock_(std::move(lock)) {}
  qv::private_file::FileLock lock_;
};

// The Viewer credential; every failure becomes none.
std::optional<qv::Secret> token();
std::optional<qv::Secret> token_for(CredentialKind kind);
qv::Result<std::optional<qv::Secret>> strict_token_for(CredentialKind kind);
// Stores the trimmed credential and clears the role's logout marker; returns the file.
qv::Result<fs::path> save_token_for(CredentialKind kind, std::string_view credential);
// As save_token_for, only while the stored credential is still `expected` (none: none stored).
qv::Result<fs::path> compare_and_save_token_for(CredentialKind kind, std::optional<std::string_view> expected,
                                                std::string_view credential);
// Writes the logout marker first, then removes the credential.
qv::Status forget_token_for(CredentialKind kind);
// Signs the role out only while the stored credential is `credential`.
qv::Result<bool> compare_and_forget_token_for(CredentialKind kind, std::string_view credential);

// The e-mail the Viewer credential was verified for at `directory`; none on any failure.
std::optional<std::string> verified_display_email(std::string_view directory, std::string_view credential);
qv::Status save_verified_display_email(std::string_view directory, std::string_view credential,
                                       std::string_view email);

// `preferred` when not empty, else this computer's host name up to its first ".", else "unnamed".
std::string default_device_name(std::string_view preferred);

bool credential_store_busy(const qv::Error& err);

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string credential_sha256(std::string_view credential);

// The same operations on a given configuration directory (none: there is none).
// The functions above pass qv_stream::configdir::dir().
namespace in {
qv::Result<std::optional<qv::Secret>> strict_token_for(const std::optional<fs::path>& dir, CredentialKind kind);
qv::Result<fs::path> save_token_for(const std::optional<fs::path>& dir, CredentialKind kind,
                                    std::string_view credential);
qv::Result<fs::path> compare_and_save_token_for(const std::optional<fs::path>& dir, CredentialKind kind,
                                                std::optional<std::string_view> expected,
                                                std::string_view credential);
qv::Status forget_token_for(const std::optional<fs::path>& dir, CredentialKind kind);
qv::Result<bool> compare_and_forget_token_for(const std::optional<fs::path>& dir, CredentialKind kind,
                                              std::string_view credential);
std::optional<std::string> verified_display_email(const std::optional<fs::path>& dir, std::string_view directory,
                                                  std::string_view credential);
qv::Status save_verified_display_email(const std::optional<fs::path>& dir, std::string_view directory,
                                       std::string_view credential, std::string_view email);
}  // namespace in

}  // namespace qv_stream::account
