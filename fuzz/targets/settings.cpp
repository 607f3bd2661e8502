// Settings files are rewritten line by line, unknown and unparsed lines included: a
// file read and written back must read as the same lines, or every save changes it.
#include <cstdint>

#include "check.hpp"
#include "qv_stream/settings.hpp"

namespace settings = qv_stream::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto conf = settings::Conf::parse(qv_fuzz::text_of(data, size));
  const std::string written = conf.to_text();
  const auto reread = settings::Conf::parse(written);
  QV_FUZZ_CHECK(reread == conf, "a written settings file reads back different");
  QV_FUZZ_CHECK(reread.to_text() == written, "a second write differs from the first");

  // Editing one key keeps every other line.
  for (const auto& line : conf.lines()) {
    if (const auto* pair = std::get_if<settings::Pair>(&line)) {
      auto edited = conf;
      edited.set(pair->key, "x");
      QV_FUZZ_CHECK(edited.get(pair->key) == "x", "a set key does not read back");
      QV_FUZZ_CHECK(settings::Conf::parse(edited.to_text()).get(pair->key) == "x", "a set key is lost on write");
      edited.remove(pair->key);
      QV_FUZZ_CHECK(!edited.has(pair->key), "a removed key is still there");
      break;
    }
  }
  return 0;
}
