#include "ws_inventory.hpp"

namespace qv_signal::ws_inventory {

qv::Result<std::unique_ptr<ws::Client>> open(std::string_view url, const qv::Secret& token,
                                             const transport::Deadline& deadline, const wss::Options& tcp) {
  auto parsed = ws::parse_url(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  ws::ConnectOptions options;
  options.plan = ws::TcpPlan::Sequential;
  options.bearer = &token;
  options.read_message_max = kMaxEventBytes;
  options.tcp = tcp;
  return ws::Client::connect(*parsed, options, deadline);
}

}  // namespace qv_signal::ws_inventory
