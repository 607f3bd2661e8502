// Hotkey chords typed into settings: a chord that parses prints a text that parses
// back to the same chord, and the lenient reader agrees with the checked one.
#include <cstdint>

#include "check.hpp"
#include "qv_stream/hotkeys.hpp"

using qv_stream::hotkeys::Chord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qv_fuzz::text_of(data, size);
  const auto checked = Chord::parse_checked(text);
  const auto lenient = Chord::parse(text);
  QV_FUZZ_CHECK(lenient == (checked ? *checked : std::nullopt), "the lenient reader disagrees with the checked one");
  if (checked && *checked) {
    const auto again = Chord::parse_checked((*checked)->to_string());
    QV_FUZZ_CHECK(again && *again == *checked, "a printed chord parses to another");
  }
  return 0;
}
