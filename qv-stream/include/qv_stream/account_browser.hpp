// The hand-off that opens the account and company management pages already signed in:
// the proofs this computer holds (the account's Viewer credential and, for the hosted
// service, the Team viewer token) are exchanged at the hosted account origin for a
// one-time ticket address, which is verified before it is returned. Opening the browser
// is the caller's. Every failure is one BrowserFailure code; no message of a lower layer
// survives. Stateless; `start` blocks its (job) thread; proofs are wiped when dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_signal/http.hpp"

namespace qv_stream::account_browser {

inline constexpr std::string_view kStartPath = "/v1/launcher/browser/start";
inline constexpr std::string_view kTicketPath = "/ko/launcher-browser?ticket=";
inline constexpr std::size_t kMaxReplyBytes = 8192;
inline constexpr std::size_t kMaxCredentialBytes = 8192;
inline constexpr std::size_t kMaxWorkspaceBytes = 128;
inline constexpr std::size_t kTicketDigits = 64;
inline constexpr std::uint64_t kMaxTicketSeconds = 120;

// The page asked for; the JSON text of each is to_json_text's.
enum class Destination : std::uint8_t { Account, Security, Members, Computers, Company, TeamStart };
std::string_view to_json_text(Destination destination);
// Members, computers and company pages belong to one workspace.
bool needs_workspace(Destination destination);

// The codes in this order are what the launcher's notice table is indexed by.
enum class BrowserFailure : std::uint8_t {
  MissingAccount = 0,
  UnsupportedDirectory = 1,
  MissingTeamCredential = 2,
  Transport = 3,
  Rejected = 4,
  InvalidResponse = 5,
  InvalidDestination = 6,
};
inline constexpr std::size_t kBrowserFailureCount = 7;

template <class T>
using Outcome = std::expected<T, BrowserFailure>;

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of each proof: lets a late result be matched against the credentials in force.
struct BrowserProofDigests {
  Digest account{};
  std::optional<Digest> team;
  bool operator==(const BrowserProofDigests&) const = default;
};

// The reply of the start request, exactly these members.
struct StartResponse {
  std::uint8_t version = 0;
  std::string authorization_url;
  std::uint64_t expires_in = 0;  // seconds
  static qv::Result<StartResponse> from_json(std::string_view text);
};

class BrowserProofs {
 public:
  // Reads the saved credentials for `directory` (file reads only, no network).
  static Outcome<BrowserProofs> load(std::string_view directory);
  BrowserProofs(qv::Secret account, std::optional<qv::Secret> team);

  BrowserProofDigests context() const;
  bool has_team_token() const { return team_.has_value(); }

  // The verified one-time address of `destination` (12 s whole, 5 s to connect).
  Outcome<std::string> start(Destination destination, std::optional<std::string_view> workspace,
                             std::stop_token stop = {}) const;
  // The request and reply half of start, with the caller's client settings and address.
  Outcome<std::string> request(const qv_signal::http::Options& client, std::string_view start_address,
                               Destination destination, std::optional<std::string_view> workspace,
                               std::stop_token stop = {}) const;

 private:
  qv::Secret account_;
  std::optional<qv::Secret> team_;
};

// The client settings of start: no redirects, replies capped at kMaxReplyBytes.
qv_signal::http::Options start_client();

bool valid_workspace(std::string_view workspace);
Outcome<void> validate_destination(Destination destination, std::optional<std::string_view> workspace);
// Only the hosted service offers the management pages.
Outcome<void> validate_directory(std::string_view directory);
// The authorization_url, unchanged.
Outcome<std::string> validate_response(const StartResponse& response);

}  // namespace qv_stream::account_browser
