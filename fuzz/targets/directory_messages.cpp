// The signalling directory's messages. Responses come from the network: decoding any
// bytes must end in a value or an error, and a decoded value prints for diagnostics.
// Requests carry texts that came from the user or the host (names, addresses): the
// written JSON must be valid UTF-8 that the strict reader accepts, with every valid
// text back unchanged, since a WebSocket peer drops a text message that is not UTF-8.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"
#include "qv/json.hpp"
#include "qv/text.hpp"
#include "qv_signal/messages.hpp"

namespace json = qv::json;
using qv_signal::Request;

namespace {

// Splits the text at NUL bytes: the pieces become the request's texts.
std::vector<std::string> pieces_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      out.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

void check_text(const json::Json& written, const char* key, const std::string& original) {
  const json::Json* member = json::member(written, key);
  QV_FUZZ_CHECK(member && member->is_string(), "a text member is missing");
  if (qv::text::valid_utf8(original)) QV_FUZZ_CHECK(member->get<std::string>() == original, "a text changed");
}

void check_request(std::string_view text) {
  const auto pieces = pieces_of(text);
  const std::string& first = pieces.front();
  const std::string& second = pieces.size() > 1 ? pieces[1] : first;

  Request::Lookup lookup{.name = first, .peer_ips = {second}, .peer_addrs = pieces, .punch_token = second};
  const std::string lookup_text = qv_signal::to_json(Request{lookup});
  QV_FUZZ_CHECK(qv::text::valid_utf8(lookup_text), "a lookup request that is not UTF-8");
  auto lookup_json = json::parse_strict(lookup_text);
  QV_FUZZ_CHECK(lookup_json.has_value(), "a lookup request the strict reader refuses");
  check_text(*lookup_json, "name", first);
  check_text(*lookup_json, "punch_token", second);

  qv_signal::HostAnnounce announce{.name = first, .fingerprint = second, .source = first, .local_addrs = pieces};
  announce.operating_system = second;
  const std::string register_text = qv_signal::to_json(Request{Request::Register{announce}});
  QV_FUZZ_CHECK(qv::text::valid_utf8(register_text), "a register request that is not UTF-8");
  auto register_json = json::parse_strict(register_text);
  QV_FUZZ_CHECK(register_json.has_value(), "a register request the strict reader refuses");
  check_text(*register_json, "name", first);
  check_text(*register_json, "operating_system", second);

  // Load figures are written in their shortest form and must read back exactly.
  qv_signal::HostTelemetry telemetry;
  if (text.size() >= sizeof(float) + sizeof(double)) {
    std::memcpy(&telemetry.cpu, text.data(), sizeof(float));
    std::memcpy(&telemetry.rx_bps, text.data() + sizeof(float), sizeof(double));
  }
  auto telemetry_json = json::parse_strict(qv_signal::to_json(Request{Request::Telemetry{telemetry}}));
  QV_FUZZ_CHECK(telemetry_json.has_value(), "a telemetry request the strict reader refuses");
  const json::Json& cpu = (*telemetry_json)["cpu"];
  const json::Json& rx = (*telemetry_json)["rx_bps"];
  if (std::isfinite(telemetry.cpu))
    QV_FUZZ_CHECK(cpu.is_number() && static_cast<float>(cpu.get<double>()) == telemetry.cpu, "cpu reads back different");
  if (std::isfinite(telemetry.rx_bps))
    QV_FUZZ_CHECK(rx.is_number() && rx.get<double>() == telemetry.rx_bps, "rx_bps reads back different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [choice, rest] = qv_fuzz::select(qv_fuzz::text_of(data, size), 2);
  if (choice == 1) {
    check_request(rest);
    return 0;
  }
  const auto response = qv_signal::decode_response(rest);
  const auto from_bytes =
      qv_signal::decode_response(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
  QV_FUZZ_CHECK(response.has_value() == from_bytes.has_value(), "text and bytes decode differently");
  if (response) {
    QV_FUZZ_CHECK(*response == *from_bytes, "text and bytes decode differently");
    QV_FUZZ_CHECK(!qv_signal::debug_text(*response).empty(), "no diagnostic text");
  }
  return 0;
}
