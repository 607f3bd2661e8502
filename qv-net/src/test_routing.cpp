/*
 * Holds a process-wide table that maps host names to loopback ports and carries an additional CA
 * in PEM form. Every access takes the same mutex.
 */
#include "qv_net/test_routing.hpp"

#include <map>
#include <mutex>

namespace qv_net::test_routing {

namespace {
struct Table {
  std::mutex mu;
  // Guarded by mu
  std::map<std::string, std::uint16_t, std::less<>> routes;
  std::string ca_pem;
};
// Built on first use, so callers do not depend on static initialisation order.
Table& table() {
  static Table t;
  return t;
}
}  // namespace

void route(std::string_view host, std::uint16_t loopback_port) {
  std::lock_guard lock(table().mu);
  table().routes[std::string(host)] = loopback_port;
}

void trust_ca_pem(std::string pem) {
  std::lock_guard lock(table().mu);
  // Replaces the earlier PEM rather than appending to it.
  table().ca_pem = std::move(pem);
}

void clear() {
  std::lock_guard lock(table().mu);
  table().routes.clear();
  table().ca_pem.clear();
}

std::optional<std::uint16_t> route_for(std::string_view host) {
  std::lock_guard lock(table().mu);
  auto it = table().routes.find(host);
  if (it == table().routes.end()) return std::nullopt;
  return it->second;
}

std::string extra_ca_pem() {
  std::lock_guard lock(table().mu);
  // The copy is made under the lock, so the caller's string is unaffected by later changes.
  return table().ca_pem;
}

}  // namespace qv_net::test_routing
