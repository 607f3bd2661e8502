// Event lines of support children and attended windows: any text decodes to one event
// or is refused whole, and the failure codes an event carries are written to the
// lifecycle records in a form that reads back as the same code.
#include <cstdint>

#include "check.hpp"
#include "qv/json.hpp"
#include "qv_stream/support_event.hpp"

namespace support = qv_stream::support_runtime;
namespace json = qv::json;

namespace {

void check_code(const support::SupportStartupFailure& code) {
  const auto back = support::SupportStartupFailure::from_json(json::Json(code.to_json()));
  QV_FUZZ_CHECK(back && *back == code, "a failure code reads back different");
  QV_FUZZ_CHECK(!code.text().empty() && !code.name().empty(), "a failure code without words");
}

void check_event(const support::SupportEvent& event) {
  QV_FUZZ_CHECK(!event.type().empty(), "an event without a type name");
  if (const auto* s = event.get<support::SupportEvent::StartupFailed>()) check_code(s->code);
  if (const auto* r = event.get<support::SupportEvent::RuntimeFailed>()) {
    check_code(r->code);
    const auto phase = support::phase_from_json(json::Json(support::to_json(r->phase)));
    QV_FUZZ_CHECK(phase && *phase == r->phase, "a failure phase reads back different");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [choice, text] = qv_fuzz::select(qv_fuzz::text_of(data, size), 2);
  if (choice == 0) {
    if (auto event = support::SupportEvent::parse(text)) check_event(*event);
  } else {
    if (auto attended = support::AttendedEvent::parse(text)) check_event(attended->event);
  }
  return 0;
}
