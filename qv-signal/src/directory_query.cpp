/*
 * Puts one question to a directory over a fresh connection and returns the first response that is
 * not a directive. The entry points narrow down to ask_inner, which gets the credential, connects,
 * sends and reads in that order. One deadline, created before the credential is fetched, is shared
 * by the first connect, a fallback connect, the send and every read. Nothing is kept between
 * calls.
 */
#include "qv_signal/directory_query.hpp"

#include "qv/stderr_line.hpp"

namespace qv_signal::directory_query {

namespace {

constexpr std::string_view kTimedOut = "directory lookup timed out; retry when the network is reachable";

// Unknown counts as a directive, so a message type this program cannot read is skipped instead of
// being taken for the answer. NotFound and Error are answers and reach the caller.
bool is_directive(const Response& r) {
  return r.get<Response::TelemetryEvery>() || r.get<Response::Incoming>() || r.get<Response::Unknown>();
}

void diagnostic(const std::string& line) { qv::stderr_line(line); }

}  // namespace

// An empty optional means no credential is needed, while an error means one could not be had and
// stops the question before any connect.
qv::Result<std::optional<qv::Secret>> connection_token(std::string_view directory, CredentialResolver& credentials) {
  if (!transport::is_hosted(directory)) return std::optional<qv::Secret>{};
  return credentials.viewer_token(directory);
}

qv::Result<Response> ask_inner(std::string_view directory, const std::optional<std::string>& fingerprint,
                               const Request& request, const transport::Restriction& restriction,
                               CredentialResolver& credentials, const transport::Deadline& deadline) {
  auto token = connection_token(directory, credentials);
  if (!token) return std::unexpected(std::move(token.error()));
  // Points into `token`, which therefore has to outlive both connect attempts below.
  const qv::Secret* bearer = *token ? &**token : nullptr;

  Request question = request;
  auto conn = transport::connect_family_from(directory, fingerprint, bearer, restriction, deadline);
  // Only a restricted attempt gets a second try, and it runs on whatever time the first one left.
  if (!conn && restriction.any() && !deadline.stop_requested()) {
    const qv::Error first = conn.error();
    // A restriction with both family and source takes the source branch. There, a request that is
    // not a Lookup has no stripped form, so the first connect error is returned.
    if (!restriction.source) {
      diagnostic("same-family directory unavailable (" + first.to_string() + "); direct lookup with default routing");
      conn = transport::connect(directory, fingerprint, bearer, deadline);
    } else if (auto stripped = lookup_without_punch_grant(request)) {
      diagnostic("source-bound directory unavailable (" + first.to_string() +
                 "); looking up advertised addresses without a punch grant");
      question = std::move(*stripped);
      conn = transport::connect(directory, fingerprint, bearer, deadline);
    }
  }
  if (!conn) return std::unexpected(std::move(conn.error()));
  transport::Connection& c = **conn;

  if (auto st = c.send(question, deadline); !st) return std::unexpected(std::move(st.error()));
  // Directives alone advance the count. With a limit of 3, the third directive ends the loop
  // without a fourth read.
  for (std::size_t directives = 0; directives < kMaxDirectives;) {
    auto r = c.recv(deadline);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return qv::fail("directory closed the connection without answering");
    if (is_directive(**r)) {
      ++directives;
      continue;
    }
    c.close(deadline);
    return std::move(**r);
  }
  c.close(deadline);
  return qv::fail("directory sent only directives, never an answer to the question asked");
}

qv::Result<Response> ask_family(std::string_view directory, const std::optional<std::string>& fingerprint,
                                const Request& request, const transport::Restriction& restriction,
                                CredentialResolver& credentials, const Limits& limits) {
  const auto deadline = transport::Deadline::in(kQuestionLimit, *limits.clock, limits.stop);
  // Only failures are reworded: an answer that arrives as time runs out is still returned, and a
  // requested stop keeps its own error.
  auto r = ask_inner(directory, fingerprint, request, restriction, credentials, deadline);
  // Whatever step the limit cut short, the question as a whole timed out.
  if (!r && deadline.expired() && !deadline.stop_requested())
    return qv::fail_io(qv::IoKind::TimedOut, std::string(kTimedOut));
  return r;
}

qv::Result<Response> ask(std::string_view directory, const std::optional<std::string>& fingerprint,
                         const Request& request, CredentialResolver& credentials, const Limits& limits) {
  return ask_family(directory, fingerprint, request, {}, credentials, limits);
}

// An empty host list is a success; every other kind of answer, Error included, becomes a failure
// that quotes it.
qv::Result<std::vector<HostInfo>> list(std::string_view directory, const std::optional<std::string>& fingerprint,
                                       CredentialResolver& credentials, const Limits& limits) {
  auto r = ask(directory, fingerprint, Request{Request::List{}}, credentials, limits);
  if (!r) return std::unexpected(std::move(r.error()));
  if (auto* hosts = std::get_if<Response::Hosts>(&r->v)) return std::move(hosts->hosts);
  return qv::fail("unexpected signaling response: " + debug_text(*r));
}

// Only the name is carried over, leaving the peer addresses and punch token empty.
std::optional<Request> lookup_without_punch_grant(const Request& request) {
  const auto* lookup = std::get_if<Request::Lookup>(&request.v);
  if (!lookup) return std::nullopt;
  return Request{Request::Lookup{.name = lookup->name}};
}

}  // namespace qv_signal::directory_query
