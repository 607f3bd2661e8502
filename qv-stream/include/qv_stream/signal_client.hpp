// The launcher's one-shot questions to its configured signalling directory, asked with this
// computer's Viewer credential from the account store (only ever for a hosted directory).
// Blocking; call from a job's thread. See qv_signal/directory_query.hpp for the rules.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "qv/error.hpp"
#include "qv/secret.hpp"
#include "qv_signal/directory_query.hpp"

namespace qv_stream::signal_client {

// The Viewer credential for `directory` through account::resolve_token; none for a
// self-hosted directory or without a configuration directory.
class ViewerCredential final : public qv_signal::directory_query::CredentialResolver {
 public:
  explicit ViewerCredential(std::stop_token stop = {}) : stop_(std::move(stop)) {}
  qv::Result<std::optional<qv::Secret>> viewer_token(std::string_view directory) override;

 private:
  std::stop_token stop_;
};

qv::Result<std::optional<qv::Secret>> connection_token(std::string_view directory, std::stop_token stop = {});

// The host list within 15 s ("directory lookup timed out; retry when the network is reachable").
qv::Result<std::vector<qv_signal::HostInfo>> list(std::string_view directory, const std::optional<std::string>& fingerprint,
                                                  const qv_signal::directory_query::Limits& limits = {});
qv::Result<qv_signal::Response> ask(std::string_view directory, const std::optional<std::string>& fingerprint,
                                    const qv_signal::Request& request,
                                    const qv_signal::directory_query::Limits& limits = {});
qv::Result<qv_signal::Response> ask_family(std::string_view directory, const std::optional<std::string>& fingerprint,
                                           const qv_signal::Request& request,
                                           const qv_signal::transport::Restriction& restriction,
                                           const qv_signal::directory_query::Limits& limits = {});

using qv_signal::directory_query::lookup_without_punch_grant;

}  // namespace qv_stream::signal_client
