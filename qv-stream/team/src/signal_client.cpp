/*
 * Runs directory queries with the viewer's credential, so callers do not handle tokens themselves.
 * Each free function creates a ViewerCredential for the length of one call and passes it by
 * reference to its directory_query counterpart, which can resolve a token through viewer_token.
 */
#include "qv_stream/signal_client.hpp"

#include "qv_stream/account_migration.hpp"

namespace qv_stream::signal_client {

namespace dq = qv_signal::directory_query;

// The stop token held by the object lets a cancelled query also cancel resolving its token.
qv::Result<std::optional<qv::Secret>> ViewerCredential::viewer_token(std::string_view directory) {
  return account::resolve_token(directory, account::CredentialKind::Viewer, stop_);
}

qv::Result<std::optional<qv::Secret>> connection_token(std::string_view directory, std::stop_token stop) {
  ViewerCredential credentials(std::move(stop));
  return dq::connection_token(directory, credentials);
}

qv::Result<std::vector<qv_signal::HostInfo>> list(std::string_view directory, const std::optional<std::string>& fingerprint,
                                                  const dq::Limits& limits) {
  // The credential shares the stop token in limits, so one stop request covers both the lookup and
  // the query.
  ViewerCredential credentials(limits.stop);
  return dq::list(directory, fingerprint, credentials, limits);
}

qv::Result<qv_signal::Response> ask(std::string_view directory, const std::optional<std::string>& fingerprint,
                                    const qv_signal::Request& request, const dq::Limits& limits) {
  ViewerCredential credentials(limits.stop);
  return dq::ask(directory, fingerprint, request, credentials, limits);
}

qv::Result<qv_signal::Response> ask_family(std::string_view directory, const std::optional<std::string>& fingerprint,
                                           const qv_signal::Request& request,
                                           const qv_signal::transport::Restriction& restriction,
                                           const dq::Limits& limits) {
  // The restriction goes to the query alone; the credential is built just as for an unrestricted
  // request.
  ViewerCredential credentials(limits.stop);
  return dq::ask_family(directory, fingerprint, request, restriction, credentials, limits);
}

}  // namespace qv_stream::signal_client
