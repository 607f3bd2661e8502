// The support service client: the authority rules, this installation's Ed25519 key
// (read only, never created here), requests signed with it under "/v3/support/", and
// the launcher's one call, "enroll", which tells the support ID this installation
// already holds. Blocking calls; an Api value belongs to one thread at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/json.hpp"
#include "qv/secret.hpp"
#include "qv_signal/http.hpp"
#include "qv_signal/url.hpp"
#include "qv_stream/support_auth.hpp"

namespace qv_stream::support_runtime {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Signed messages start with this line; the service checks it.
inline constexpr std::string_view kSignatureLabel = "quorvel-support-v3";
inline constexpr std::string_view kRequestPrefix = "/v3/support/";
inline constexpr std::string_view kIdentityDirName = "support-identity";
inline constexpr std::size_t kInstallationKeyBound = 512;
inline constexpr std::size_t kMaxReplyBytes = 262144;
inline constexpr auto kRequestLimit = 5s;

// The installation has no support ID yet (no identity directory or key file).
struct ExistingHostIdentityMissing {};

// https, or http to "[::1]", "127.0.0.1" or "localhost"; no user, password, query,
// fragment or path beyond "/" ("invalid support authority").
qv::Result<qv_signal::url::Url> authority(std::string_view text);

// "<dir>/installation-<24 hex digits>.json": the first 12 bytes of the SHA-256 of the
// authority's serialised text, so one key per authority.
fs::path installation_key_path(const fs::path& dir, const qv_signal::url::Url& authority);

class KeyPair {
 public:
  // The private key is cleansed by OpenSSL when the last copy is dropped.
  static qv::Result<KeyPair> from_seed(std::span<const std::uint8_t, 32> seed);
  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  qv::Result<std::array<std::uint8_t, 64>> sign(std::string_view message) const;

 private:
  KeyPair() = default;
  std::shared_ptr<void> key_;  // EVP_PKEY
  std::array<std::uint8_t, 32> public_key_{};
};

// The private key file (at most 512 bytes, a JSON array of 32 integers 0 to 255, the
// key seed). The reader's own errors pass through with their kind (not found, unsafe);
// contents that are no seed give "invalid installation key". The seed's copies in
// memory are wiped.
qv::Result<KeyPair> read_installation_key(const fs::path& path);

// The reply to "enroll"; other keys are ignored.
struct Enrollment {
  std::string public_id;
  std::string install_id;
  std::uint64_t generation = 0;
  static qv::Result<Enrollment> from_json(const qv::json::Json& value);
};

// Test seams of Api: the wall clock of the timestamp and the source of the nonce.
struct ApiSources {
  const qv::Clock* clock = &qv::system_clock();
  support_auth::RandomSource random;  // empty: the OS source
};

class Api {
 public:
  using Sources = ApiSources;

  // A viewer credential, when given, is 64 hexadecimal digits ("invalid viewer sign-in").
  static qv::Result<Api> create(qv_signal::url::Url authority, KeyPair key,
                                std::optional<qv::Secret> viewer_credential, Sources sources = {});

  // The signed POST for "/v3/support/<path>". Only the viewer paths carry the Bearer
  // credential ("sign in to connect with an ID and password" without one).
  qv::Result<qv_signal::http::Request> request(std::string_view path, const qv::json::OrderedJson& payload) const;

  // Sends it and decodes the reply. Failures carry the startup failure codes:
  // directory_transport (unreachable, TLS, time limit, body read), directory_denied
  // (status outside 2xx), directory_response (a reply that does not decode);
  // a reply over 262144 bytes is "support response too large". A stop request ends the
  // call at once (a directory_transport failure).
  qv::Result<qv::json::Json> post_json(std::string_view path, const qv::json::OrderedJson& payload,
                                       std::stop_token stop = {}) const;
  template <class Reply>
  qv::Result<Reply> post(std::string_view path, const qv::json::OrderedJson& payload, std::stop_token stop = {}) const {
    auto json = post_json(path, payload, std::move(stop));
    if (!json) return std::unexpected(std::move(json.error()));
    auto reply = Reply::from_json(*json);
    if (!reply) return std::unexpected(response_error(std::move(reply.error())));
    return reply;
  }

 private:
  Api() = default;
  static qv::Error response_error(qv::Error decode);

  qv_signal::url::Url authority_;
  std::optional<KeyPair> key_;
  std::optional<qv::Secret> credential_;
  Sources sources_;
};

// The support ID this installation already holds, asked of the service with "enroll"
// and the payload {}; ExistingHostIdentityMissing when the identity directory or the
// key file is absent. The ID must come back canonical ("invalid support directory ID").
qv::Result<std::string> existing_host_public_id(std::string_view authority_text, std::stop_token stop = {});

}  // namespace qv_stream::support_runtime
