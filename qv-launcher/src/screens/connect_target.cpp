/*
 * Joins a typed address and port into one text: " host " and "8443" give "host:8443", while
 * "host:9000" comes back unchanged whatever the port field holds.
 */
#include "screens/connect_target.hpp"

#include "qv/text.hpp"

namespace qv_launcher::connect_target {

std::optional<std::string> build(std::string_view address, std::string_view port) {
  const std::string_view host = qv::text::trim(address);
  if (host.empty()) return std::nullopt;
  if (host.find(':') != std::string_view::npos) return std::string(host);
  const std::string_view p = qv::text::trim(port);
  if (p.empty()) return std::string(host);
  std::string target(host);
  target += ':';
  target += p;
  return target;
}

}  // namespace qv_launcher::connect_target
