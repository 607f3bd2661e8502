// qv::Secret: bytes of a password, token, key seed or launch configuration.
// Zeroed (OPENSSL_cleanse) when replaced or dropped; never printed. Move-only;
// an explicit clone() makes a second wiped copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view bytes);
  // Takes the bytes and wipes the source string.
  static Secret take(std::string& source);
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  Secret clone() const { return Secret(view()); }
  void assign(std::string_view bytes);
  void append(std::string_view bytes);
  void clear();

  // Valid until the Secret changes; never copy it into a plain std::string that outlives use.
  std::string_view view() const { return {reinterpret_cast<const char*>(buf_.data()), buf_.size()}; }
  std::span<const std::uint8_t> bytes() const { return buf_; }
  std::size_t size() const { return buf_.size(); }
  bool empty() const { return buf_.empty(); }
  // Constant-time comparison of contents.
  bool equals(std::string_view other) const;
  bool operator==(const Secret& o) const { return equals(o.view()); }

 private:
  void wipe();
  std::vector<std::uint8_t> buf_;
};

// Wipes a plain buffer (e.g. ImGui's copy of a masked field) in a way the compiler keeps.
void cleanse(void* data, std::size_t len);
inline void cleanse(std::string& s) { cleanse(s.data(), s.size()); s.clear(); }

}  // namespace qv
