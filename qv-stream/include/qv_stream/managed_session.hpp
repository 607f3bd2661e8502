// What a completed Team enrollment granted this computer, read back from the private
// files of the configuration directory: the company host policy ("managed-host.json")
// and the Team viewer credentials ("managed-viewer.json", a pinned version 1 or an
// account-level version 2), strictly decoded and refused, never repaired, when wrong.
// Also the one request this module makes, the host registration check.
// Every load reads the file anew; a loaded policy is immutable and shared across threads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_signal/http.hpp"
#include "qv_signal/url.hpp"

namespace qv_stream::managed_session {

namespace fs = std::filesystem;
using qv_signal::url::Url;

inline constexpr std::string_view kHostFileName = "managed-host.json";
inline constexpr std::string_view kViewerFileName = "managed-viewer.json";
inline constexpr std::size_t kMaxFileBytes = 16384;
inline constexpr std::size_t kMaxRegistrationReplyBytes = 8192;

using Fingerprint = std::array<std::uint8_t, 32>;

// The client settings of every request made with these credentials: 5 s to connect, 5 s
// for the whole request, no redirects.
qv_signal::http::Options http_client(std::size_t max_reply_bytes = kMaxRegistrationReplyBytes);

enum class RegistrationStatus { Active, Revoked, Rejected };

class ManagedHostPolicy {
 public:
  Url authority;  // path "/"
  std::string workspace_id;
  std::string host_id;
  qv::Secret host_token;
  Fingerprint host_fingerprint{};
  qv_signal::http::Options client;

  std::string fingerprint_hex() const;
  // GET "/v2/host/registration" with the host credential: 401 is Rejected; 200 names this
  // host's workspace and id with "active" or "revoked"; anything else is unavailable.
  // Blocks up to the client's limits; a stop request abandons it.
  qv::Result<RegistrationStatus> registration_status(std::stop_token stop = {}) const;
};

struct ViewerPinnedTarget {
  std::string workspace_id;
  std::string host_id;
  Fingerprint host_fingerprint{};
};

struct ViewerCredentials {
  Url authority;  // path "/"
  qv::Secret viewer_token;
  std::optional<ViewerPinnedTarget> target;  // version 1 files only
  qv_signal::http::Options client;

  ViewerCredentials clone() const {
    return ViewerCredentials{authority, viewer_token.clone(), target, client};
  }
};

// None without a configuration directory or file; the shared policy; or the refusal.
qv::Result<std::shared_ptr<const ManagedHostPolicy>> load_host_policy();
// Also removes the enrollment temporaries that writers now gone left beside the file.
qv::Result<std::optional<ViewerCredentials>> load_viewer_credentials();

// The same readers on an explicit path (the loaders above pass configdir::file).
qv::Result<std::shared_ptr<const ManagedHostPolicy>> load_host_policy_at(const fs::path& path);
qv::Result<std::optional<ViewerCredentials>> load_viewer_credentials_at(const fs::path& path);

// The rule for every stored authority: https, or http to a loopback IP literal; no user,
// password, query, fragment or path. The result has the path "/".
qv::Result<Url> validate_authority(std::string_view text);

}  // namespace qv_stream::managed_session
