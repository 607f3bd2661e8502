// Process-wide routing for tests: connections to a named host go to 127.0.0.1:port
// instead, and an extra CA is trusted. Only test code calls the setters; no environment
// variable, setting or argument reaches them, since that would let anyone redirect
// credentials. The HTTP client applies it with CURLOPT_CONNECT_TO / CURLOPT_CAINFO_BLOB,
// the WebSocket client when it resolves and builds its TLS context.
// Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv_net::test_routing {

void route(std::string_view host, std::uint16_t loopback_port);
void trust_ca_pem(std::string pem);
void clear();

// Loopback port for `host`, if a test routed it.
std::optional<std::uint16_t> route_for(std::string_view host);
// PEM of the extra CA, empty when none.
std::string extra_ca_pem();

}  // namespace qv_net::test_routing
