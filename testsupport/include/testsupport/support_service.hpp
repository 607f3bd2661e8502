// The support service's signed requests under "/v3/support/" as a stand-in, served over
// loopback by the HTTP stand-in:
//   [x] every body checked: exactly "nonce", "payload", "public_key", "signature",
//       "timestamp" in that order; base64url without "=" and in canonical form; a
//       24-byte nonce, a 32-byte key, a 64-byte signature; "timestamp" an integer; the
//       Ed25519 signature verified over the five-line message with the given label
//   [x] "enroll" answers the support ID a test enrolled for the request's public key
//       (404 for an unknown key); a request that fails the checks gets 401
//   [x] scripted replies per path (status, body, delay, close, oversize), given after the
//       checks, and capture of every request with the verdict on its signature
//   [ ] sessions, viewer calls and relays: no launcher code calls them
// Thread-safe: the server calls handle() from its threads, tests call the rest from theirs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/stand_in_routes.hpp"

namespace testsupport {

class SupportService {
 public:
  // What a request carried, as the stand-in decoded and judged it.
  struct Checked {
    std::string path;
    std::string problem;  // empty when every check passed
    std::string payload;  // decoded payload text
    std::uint64_t timestamp = 0;
    std::string public_key;  // raw 32 bytes
    std::string authorization;  // the header, empty when absent
  };

  explicit SupportService(std::string label);

  StandInReply handle(const StandInRequest& request);

  // "enroll" answers this for requests signed with `public_key` (raw 32 bytes).
  void enroll(std::string public_key, std::string public_id, std::string install_id, std::uint64_t generation);
  // Replies for the next requests to `path`, given once the checks have run.
  void script(std::string path, std::vector<StandInReply> replies);

  std::vector<Checked> checked() const;

 private:
  struct Enrolled {
    std::string public_id;
    std::string install_id;
    std::uint64_t generation = 0;
  };
  Checked check(const StandInRequest& request) const;

  const std::string label_;
  mutable std::mutex mu_;
  // Guarded by mu_
  std::map<std::string, Enrolled> enrolled_;  // by raw public key
  std::vector<Checked> checked_;
  ScriptedRoutes routes_;
};

// Strict base64url (RFC 4648 section 5): no "=", no other characters, and unused
// trailing bits zero, so each byte string has one form. None when the text breaks a rule.
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace testsupport
