// One-shot questions to a signalling directory: open a connection (hosted: WebSocket with the
// Viewer credential; self-hosted: QUIC pinned by fingerprint), send one request, read until
// a response answers it while skipping what the directory pushes on its own (at most 8 such
// directives), close, return the answer. Nothing is cached: each question opens its own
// connection. Blocking; runs on the calling job's thread; questions may run in parallel.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_signal/messages.hpp"
#include "qv_signal/transport.hpp"

namespace qv_signal::directory_query {

using namespace std::chrono_literals;

inline constexpr auto kQuestionLimit = 15s;
inline constexpr std::size_t kMaxDirectives = 8;

// Supplies this computer's Viewer credential for a hosted directory (the account layer's
// credential store; nothing when none is saved). Its failure ends the question before any
// connection is made.
class CredentialResolver {
 public:
  virtual ~CredentialResolver() = default;
  virtual qv::Result<std::optional<qv::Secret>> viewer_token(std::string_view directory) = 0;
};

class NoCredential final : public CredentialResolver {
 public:
  qv::Result<std::optional<qv::Secret>> viewer_token(std::string_view) override { return std::optional<qv::Secret>{}; }
};

struct Limits {
  const qv::Clock* clock = &qv::system_clock();
  std::stop_token stop;  // ends the question early ("cancelled")
};

// The credential for `directory`: none for a self-hosted one (no store is read).
qv::Result<std::optional<qv::Secret>> connection_token(std::string_view directory, CredentialResolver& credentials);

// The question without its own time limit; `deadline` bounds every step.
qv::Result<Response> ask_inner(std::string_view directory, const std::optional<std::string>& fingerprint,
                               const Request& request, const transport::Restriction& restriction,
                               CredentialResolver& credentials, const transport::Deadline& deadline);

// ask_inner within kQuestionLimit; "directory lookup timed out; retry when the network is
// reachable" when it is reached.
qv::Result<Response> ask_family(std::string_view directory, const std::optional<std::string>& fingerprint,
                                const Request& request, const transport::Restriction& restriction,
                                CredentialResolver& credentials, const Limits& limits = {});
qv::Result<Response> ask(std::string_view directory, const std::optional<std::string>& fingerprint,
                         const Request& request, CredentialResolver& credentials, const Limits& limits = {});

// The directory's host list; any other answer fails with "unexpected signaling response: {}".
qv::Result<std::vector<HostInfo>> list(std::string_view directory, const std::optional<std::string>& fingerprint,
                                       CredentialResolver& credentials, const Limits& limits = {});

// A lookup without the asker's addresses and punch token; nothing for any other request.
std::optional<Request> lookup_without_punch_grant(const Request& request);

}  // namespace qv_signal::directory_query
