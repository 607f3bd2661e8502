/*
 * Converts between DER bytes and PEM text. Writing computes the exact block size first, then
 * appends the markers and base64 lines of 64 characters to a buffer that may belong to the caller.
 * Reading finds the first block with the wanted label, skips white space and decodes groups of
 * four characters. Because a block may hold a private key, the reader wipes its partial output
 * when it gives up.
 */
#include "qv_net/pem.hpp"

#include <array>

#include "pem_codec.hpp"
#include "qv/secret.hpp"
#include "qv/text.hpp"

namespace qv_net {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineChars = 64;

std::string begin_marker(std::string_view label) { return "-----BEGIN " + std::string(label) + "-----"; }
std::string end_marker(std::string_view label) { return "-----END " + std::string(label) + "-----"; }

// Value of a base64 character, '=' reading as 0; -1 outside the alphabet.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Padding contributes zero bits here; pem_extract counts the '=' characters separately.
  if (c == '=') return 0;
  return -1;
}

// Length of the Unicode white-space character (White_Space property) at text[i], 0 if none.
std::size_t whitespace_len(std::string_view text, std::size_t i) {
  // decode advances `next`, so the result is a length in bytes: a no-break space gives 2. A byte
  // that cannot be decoded gives 0 and is then refused by b64_value.
  std::size_t next = i;
  const auto c = qv::text::decode(text, next);
  return c && qv::text::is_whitespace(*c) ? next - i : 0;
}

}  // namespace

namespace detail {

std::size_t pem_block_size(std::string_view label, std::size_t der_size) {
  // For 138 DER bytes: 46 groups give 184 characters on 3 lines, each with its newline. The two
  // further 1s are the newlines after the markers.
  const std::size_t chars = (der_size + 2) / 3 * 4;
  const std::size_t lines = (chars + kLineChars - 1) / kLineChars;
  return begin_marker(label).size() + 1 + chars + lines + end_marker(label).size() + 1;
}

void append_pem_block(std::string& out, std::string_view label, std::span<const std::uint8_t> der) {
  out += begin_marker(label);
  out += '\n';
  std::size_t line = 0;
  auto put = [&](char c) {
    out += c;
    // A full line is ended at once and the counter reset, so the check after the last group adds
    // no blank line when the text ends on a line boundary.
    if (++line == kLineChars) {
      out += '\n';
      line = 0;
    }
  };
  std::size_t i = 0;
  for (; i + 3 <= der.size(); i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4d616e, giving 19, 22, 5,
    // 46 and so "TWFu".
    const std::uint32_t n = (std::uint32_t{der[i]} << 16) | (std::uint32_t{der[i + 1]} << 8) | der[i + 2];
    put(kAlphabet[(n >> 18) & 63]);
    put(kAlphabet[(n >> 12) & 63]);
    put(kAlphabet[(n >> 6) & 63]);
    put(kAlphabet[n & 63]);
  }
  if (const std::size_t rest = der.size() - i; rest > 0) {
    // One left-over byte gives two characters and "==", two give three characters and "=". The
    // single byte 0x4d becomes "TQ==".
    const std::uint32_t n = (std::uint32_t{der[i]} << 16) | (rest == 2 ? std::uint32_t{der[i + 1]} << 8 : 0);
    put(kAlphabet[(n >> 18) & 63]);
    put(kAlphabet[(n >> 12) & 63]);
    put(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    put('=');
  }
  if (line != 0) out += '\n';
  out += end_marker(label);
  out += '\n';
}

}  // namespace detail

std::string pem_block(std::string_view label, std::span<const std::uint8_t> der) {
  std::string out;
  out.reserve(detail::pem_block_size(label, der.size()));
  detail::append_pem_block(out, label, der);
  return out;
}

std::optional<std::vector<std::uint8_t>> pem_extract(std::string_view text, std::string_view label) {
  const std::string begin = begin_marker(label);
  const std::string end = end_marker(label);
  const std::size_t at = text.find(begin);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t body_start = at + begin.size();
  const std::size_t body_end = text.find(end, body_start);
  if (body_end == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(body_start, body_end - body_start);

  std::vector<std::uint8_t> out;
  // Four characters yield at most three bytes, so this is an upper bound. The vector does not
  // reallocate while decoding and leaves no stray copy of a key.
  out.reserve(body.size() / 4 * 3);
  std::array<int, 4> group{};
  std::size_t fill = 0;
  std::size_t pads = 0;
  for (std::size_t i = 0; i < body.size();) {
    if (const std::size_t ws = whitespace_len(body, i)) {
      i += ws;
      continue;
    }
    const int v = b64_value(body[i]);
    if (v < 0) {
      qv::cleanse(out.data(), out.size());  // may hold part of a key
      return std::nullopt;
    }
    pads += body[i] == '=';
    group[fill++] = v;
    ++i;
    if (fill < 4) continue;
    const std::uint32_t n = (static_cast<std::uint32_t>(group[0]) << 18) | (static_cast<std::uint32_t>(group[1]) << 12) |
                            (static_cast<std::uint32_t>(group[2]) << 6) | static_cast<std::uint32_t>(group[3]);
    // The count of '=' in the group, wherever they stand, decides how many bytes it holds.
    const std::size_t keep = pads == 0 ? 3 : pads == 1 ? 2 : 1;
    // "TQ==" arrives as 19, 16, 0, 0 with two pads: n is 0x4d0000 and only the top byte, 0x4d, is
    // kept.
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (keep >= 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (keep == 3) out.push_back(static_cast<std::uint8_t>(n));
    fill = 0;
    pads = 0;
  }
  // A short last group is text pem_block never writes.
  if (fill != 0) {
    qv::cleanse(out.data(), out.size());
    return std::nullopt;
  }
  // An empty body gives an empty vector, which callers can tell from the nullopt of a missing or
  // malformed block.
  return out;
}

}  // namespace qv_net
