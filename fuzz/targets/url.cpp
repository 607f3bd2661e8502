// Addresses as configured or as a directory sends them: an accepted one has a lower-case
// scheme, a host that is UTF-8 without control characters, a path and no default port,
// holds no control character, and its own text reads back as the same text. Read as a
// browser reads the web schemes' hosts, its host is ASCII.
#include <algorithm>
#include <cstdint>

#include "check.hpp"
#include "qv/text.hpp"
#include "qv_signal/url.hpp"

namespace url = qv_signal::url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [choice, text] = qv_fuzz::select(qv_fuzz::text_of(data, size), 2);
  const bool browser = choice == 1;
  const auto parsed = url::Url::parse(text, {.browser_host = browser});
  if (!parsed) return 0;
  QV_FUZZ_CHECK(!parsed->host.empty(), "a URL without a host");
  QV_FUZZ_CHECK(std::ranges::none_of(parsed->scheme, [](char c) { return c >= 'A' && c <= 'Z'; }),
                "a scheme not in lower case");
  QV_FUZZ_CHECK(!parsed->path.empty() && parsed->path.front() == '/', "a path not starting with /");
  if (parsed->port) {
    const bool is_default = ((parsed->scheme == "https" || parsed->scheme == "wss") && *parsed->port == 443) ||
                            ((parsed->scheme == "http" || parsed->scheme == "ws") && *parsed->port == 80);
    QV_FUZZ_CHECK(!is_default, "a default port kept");
  }
  const bool web = parsed->scheme == "http" || parsed->scheme == "https" || parsed->scheme == "ws" ||
                   parsed->scheme == "wss";
  if (browser && web)
    QV_FUZZ_CHECK(std::ranges::none_of(parsed->host, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }),
                  "a browser-read host that is not ASCII");
  QV_FUZZ_CHECK(qv::text::valid_utf8(parsed->host), "a host that is not UTF-8");
  const std::string normal = parsed->text();
  QV_FUZZ_CHECK(!qv::text::has_ascii_control(normal), "a control character in the normal form");
  const auto again = url::Url::parse(normal, {.browser_host = browser});
  QV_FUZZ_CHECK(again.has_value(), "the normal form does not read again");
  QV_FUZZ_CHECK(again->host == parsed->host && again->port == parsed->port, "the normal form reads as another origin");
  QV_FUZZ_CHECK(again->text() == normal, "the normal form reads back changed");
  return 0;
}
