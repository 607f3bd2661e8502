// Team directory replies: a body decodes and validates whole or is refused whole. What
// validation lets through is what the rows show, so it holds no repeated id and no
// more items than the limit.
#include <cstdint>
#include <set>
#include <string>

#include "check.hpp"
#include "qv_stream/team_directory_records.hpp"

namespace team = qv_stream::team_directory;

namespace {

template <class Item>
void check_listed(const std::vector<Item>& items) {
  QV_FUZZ_CHECK(items.size() <= team::kMaxListItems, "more items than the limit");
  std::set<std::string> ids;
  for (const Item& item : items) QV_FUZZ_CHECK(ids.insert(item.id).second, "a repeated id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [choice, body] = qv_fuzz::select(qv_fuzz::text_of(data, size), 3);
  if (choice == 0) {
    auto reply = team::decode_workspaces(body);
    if (!reply) return 0;
    if (auto valid = team::validate_workspaces(std::move(*reply))) check_listed(valid->workspaces);
  } else if (choice == 1) {
    auto reply = team::decode_hosts(body);
    if (!reply) return 0;
    const std::string workspace = reply->workspace_id;
    if (auto hosts = team::validate_hosts(std::move(*reply), workspace)) {
      check_listed(*hosts);
      for (const team::Host& host : *hosts)
        if (host.public_id) QV_FUZZ_CHECK(team::valid_public_id(*host.public_id), "a host with an invalid public id");
    }
  } else {
    (void)team::decode_error(body);
  }
  return 0;
}
