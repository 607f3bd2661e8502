// qv::Secret: bytes of a password, token, key seed or launch configuration.
// A growable buffer whose every byte (its whole capacity, not only its length) is
// zeroed with OPENSSL_cleanse before the memory is reused or released; never printed.
// Move-only; an explicit clone() makes a second wiped copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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
  // Grows geometrically; an outgrown block is wiped before it is released, so
  // building a line piece by piece leaves no partial copies behind.
  void append(std::string_view bytes);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  void reserve(std::size_t capacity);
  // Wipes the contents; the (zeroed) capacity is kept.
  void clear();

  // Valid until the Secret changes; never copy it into a plain std::string that outlives use.
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  // Constant-time comparison of contents.
  bool equals(std::string_view other) const;
  bool operator==(const Secret& o) const { return equals(o.view()); }

 private:
  void grow_to(std::size_t capacity);
  void release();

  // Bytes from size_ to capacity_ are always zero.
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Wipes a plain buffer (e.g. ImGui's copy of a masked field) in a way the compiler keeps.
void cleanse(void* data, std::size_t len);
inline void cleanse(std::string& s) { cleanse(s.data(), s.size()); s.clear(); }

}  // namespace qv
