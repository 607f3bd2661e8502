// Stream framing of the self-hosted directory: bytes arrive in pieces of any size, so
// the incremental reader must cut the same frames as a reading of the whole stream at
// once, stop for good at an oversized prefix, and say when the end cuts a frame. Every
// body is then decoded as a response.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "check.hpp"
#include "qv_signal/framing.hpp"

using Bytes = std::vector<std::uint8_t>;

namespace {

struct Whole {
  std::vector<Bytes> bodies;
  bool failed = false;
  bool cut = false;  // the stream ends inside a frame
};

Whole read_whole(std::span<const std::uint8_t> stream) {
  Whole w;
  std::size_t at = 0;
  while (at < stream.size()) {
    if (stream.size() - at < qv_signal::kFrameHeaderBytes) {
      w.cut = true;
      break;
    }
    const std::size_t n = std::size_t{stream[at]} << 24 | std::size_t{stream[at + 1]} << 16 |
                          std::size_t{stream[at + 2]} << 8 | std::size_t{stream[at + 3]};
    if (n > qv_signal::kMaxFrameBody) {
      w.failed = true;
      break;
    }
    at += qv_signal::kFrameHeaderBytes;
    if (stream.size() - at < n) {
      w.cut = true;
      break;
    }
    w.bodies.emplace_back(stream.begin() + at, stream.begin() + at + n);
    at += n;
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the piece size (1 to 16 bytes, or the whole stream at once).
  const std::size_t piece = data[0] % 17 == 0 ? size : data[0] % 17;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  qv_signal::FrameReader reader;
  std::vector<Bytes> bodies;
  bool failed = false;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const auto chunk = stream.subspan(at, std::min(piece, stream.size() - at));
    if (!reader.push(chunk)) {
      failed = true;
      QV_FUZZ_CHECK(!reader.push(chunk), "the reader takes bytes after an oversized prefix");
      break;
    }
    while (auto body = reader.pop()) bodies.push_back(std::move(*body));
  }
  while (auto body = reader.pop()) bodies.push_back(std::move(*body));

  const Whole whole = read_whole(stream);
  QV_FUZZ_CHECK(failed == whole.failed, "the oversized prefix is missed or invented");
  QV_FUZZ_CHECK(bodies == whole.bodies, "pieces cut other frames than the whole stream");
  if (!failed) QV_FUZZ_CHECK(reader.mid_frame() == whole.cut, "the end of stream is misjudged");

  for (const Bytes& body : bodies) {
    QV_FUZZ_CHECK(body.size() <= qv_signal::kMaxFrameBody, "a body over the limit");
    (void)qv_signal::decode_response(std::span<const std::uint8_t>(body));
  }
  return 0;
}
