// Finding the host program beside the running launcher and proving it compatible
// before anything starts it: identity snapshots that catch a replaced file, the code
// signature of a packaged host, the three capability markers and the capability
// query. Also the bounded regular-file reader the host Parts share.
// Stateless but for the test hook of team_host_verify_test_helper.hpp; runs on the
// calling (job) thread, blocking up to about 6 s per check.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/process.hpp"

namespace qv_stream::team_host {

namespace fs = std::filesystem;

// ---- values the launcher and the host program agree on ----

// Every compatible host carries these as zero-terminated byte strings.
inline constexpr std::string_view BINARY_GATE = "QUORVEL_HOST_GATE/fail-closed-managed-startup/v1/2b7e9c41d";
inline constexpr std::string_view ATTENDED_CONTROL_GATE = "QUORVEL_HOST_GATE/attended-control/v1/5f31a8c2e96d41";
inline constexpr std::string_view MAC_LIFETIME_GATE = "QUORVEL_HOST_GATE/launcher-lifetime/v1/c84d07b1e25f3";
// The whole standard output of "--managed-host-capabilities".
inline constexpr std::string_view kCapabilityAnswer = "QUORVEL-MANAGED-HOST-CAPABILITIES/V1\n";
inline constexpr std::string_view kCapabilityQuery = "--managed-host-capabilities";
// A packaged host must be signed by this leaf certificate and signer.
inline constexpr std::string_view kCodeRequirement =
    "=certificate leaf = H\"4F2A9C0E7B3D51E8A6C2F09B8D7E41A3C5B6D2E0\"";
inline constexpr std::string_view kSignerName = "Quorvel Example Ltd";

inline constexpr std::uint64_t kMaxHostBytes = 1ull << 30;
inline constexpr auto kVerifyChildLimit = std::chrono::seconds(2);
inline constexpr std::size_t kVerifyErrBytes = 16384;
inline constexpr std::size_t kDescribeOutBytes = 4096;
inline constexpr std::size_t kCapabilityOutBytes = 256;

// ---- where the host lies ----

struct ResolvedHost {
  fs::path path;
  bool packaged = false;  // inside the product's application bundle
};

// ".../X.app/Contents/MacOS/Quorvel" finds the bundled login-item host; anything else
// the "qv-host" beside the launcher. Path arithmetic only.
qv::Result<ResolvedHost> resolve_host(const fs::path& launcher);

struct FileTime {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  bool operator==(const FileTime&) const = default;
};

// The file's status, taken without following a link; equal snapshots mean the file was
// not replaced or rewritten in between.
struct ExecutableIdentity {
  std::uint64_t size = 0;
  std::int32_t device = 0;
  std::uint64_t inode = 0;
  std::optional<FileTime> modified;
  bool operator==(const ExecutableIdentity&) const = default;
};

// Also checks that `path` is an executable regular file of 1 byte to 1 GiB.
qv::Result<ExecutableIdentity> executable_identity(const fs::path& path);

// ---- the compatibility proof ----

// On the packaged branch, the signature and signer; then the three markers; then the
// exact answer to the capability query. The first failure stops the check.
qv::Status verify_host_compatibility(const fs::path& host, bool packaged);

struct BoundedOutput {
  qv::process::ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a verification child (the caller sets standard input) for at most 2 s, keeping
// at most `out_bound` bytes of standard output and 16384 of standard error; more, or
// more time, kills and reaps it and fails. No verification child outlives the call.
qv::Result<BoundedOutput> run_bounded(qv::process::SpawnOptions command, std::size_t out_bound);

// resolve_host, then the proof between two identity snapshots; a file that changed in
// between fails with `changed`.
qv::Result<fs::path> verify_between_snapshots(const fs::path& launcher, std::string_view changed);
// verify_between_snapshots with "Host executable changed during validation".
qv::Result<fs::path> support_host_executable(const fs::path& launcher);

// ---- bounded regular files ----

enum class RegularFilePolicy { RegularOnly, OwnedByUser, PrivateToUser };

// Opened without following a link and never blocking; at most `bound` bytes.
qv::Result<std::string> read_regular_bounded(const fs::path& path, std::size_t bound, RegularFilePolicy policy);
qv::Status validate_regular(mode_t mode, uid_t owner, const fs::path& path, RegularFilePolicy policy);

}  // namespace qv_stream::team_host
