// Inventory notifications, from a hosted directory as message texts and from a
// self-hosted one as responses: any message classifies as an event or a refusal, none
// reads as the end of the connection, and a hosted text over the limit is refused
// whatever it holds.
#include <cstdint>
#include <optional>

#include "check.hpp"
#include "qv_signal/inventory.hpp"

namespace inventory = qv_signal::inventory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qv_fuzz::text_of(data, size);
  const auto event = inventory::parse(text);
  if (text.size() > inventory::kMaxEventBytes) QV_FUZZ_CHECK(!event, "an event over the limit is taken");
  if (event) QV_FUZZ_CHECK(*event != inventory::InventoryEvent::Closed, "a message read as the end of the connection");

  qv::Result<std::optional<qv_signal::Response>> heard = std::optional<qv_signal::Response>();
  if (auto response = qv_signal::decode_response(text)) {
    heard = std::optional(std::move(*response));
  } else {
    heard = std::unexpected(std::move(response.error()));
  }
  const auto outcome = inventory::classify(heard);
  if (heard && *heard)
    QV_FUZZ_CHECK(!outcome || *outcome != inventory::InventoryEvent::Closed, "a response read as the end of the connection");
  return 0;
}
