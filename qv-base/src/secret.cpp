/*
 * Keeps bytes in one heap block that is overwritten before it is freed or replaced. Content that
 * outgrows the block is built in a second Secret and moved in, so move assignment and release wipe
 * the old block. Bytes past size_ still belong to the block and are wiped with it, and a
 * moved-from object is left empty and usable.
 */
#include "qv/secret.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qv {

namespace {
constexpr std::size_t kMinCapacity = 32;
}

void cleanse(void* data, std::size_t len) {
  if (data && len) OPENSSL_cleanse(data, len);
}

Secret::Secret(std::string_view bytes) { assign(bytes); }

// Copies first and wipes the source second; the other order would copy wiped bytes.
Secret Secret::take(std::string& source) {
  Secret s(source);
  cleanse(source);
  return s;
}

Secret::Secret(Secret&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    // The old block must be wiped before data_ is overwritten, as unique_ptr would free it with
    // its content intact.
    release();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Secret::~Secret() { release(); }

void Secret::assign(std::string_view bytes) {
  if (bytes.size() > capacity_) {
    // The new block is filled before the old one is wiped: `bytes` may point into it.
    Secret next;
    next.reserve(bytes.size());
    next.append(bytes);
    *this = std::move(next);
    return;
  }
  // Shrinking leaves a tail to wipe: going from 6 bytes to 2 clears 4.
  const std::size_t old_size = size_;
  if (!bytes.empty()) std::memmove(data_.get(), bytes.data(), bytes.size());
  size_ = bytes.size();
  if (old_size > size_) cleanse(data_.get() + size_, old_size - size_);
}

void Secret::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (size_ + bytes.size() > capacity_) {
    // With 30 of 32 bytes used, adding 5 asks for max(35, 64, 32) = 64.
    const std::size_t want = std::max({size_ + bytes.size(), capacity_ * 2, kMinCapacity});
    // Copy first: `bytes` may point into the block grow_to releases.
    Secret next;
    next.grow_to(want);
    if (size_) std::memcpy(next.data_.get(), data_.get(), size_);
    std::memcpy(next.data_.get() + size_, bytes.data(), bytes.size());
    next.size_ = size_ + bytes.size();
    *this = std::move(next);
    return;
  }
  std::memmove(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void Secret::reserve(std::size_t capacity) {
  if (capacity > capacity_) grow_to(capacity);
}

void Secret::clear() {
  cleanse(data_.get(), size_);
  size_ = 0;
}

bool Secret::equals(std::string_view other) const {
  // Only the length can end this early; CRYPTO_memcmp takes the same time wherever the bytes
  // differ.
  if (other.size() != size_) return false;
  return CRYPTO_memcmp(data_.get(), other.data(), size_) == 0;
}

void Secret::grow_to(std::size_t capacity) {
  // Allocated before release, so a throwing new leaves the content untouched.
  std::unique_ptr<std::uint8_t[]> next(new std::uint8_t[capacity]());
  if (size_) std::memcpy(next.get(), data_.get(), size_);
  const std::size_t size = size_;
  release();
  data_ = std::move(next);
  size_ = size;
  capacity_ = capacity;
}

void Secret::release() {
  // Length first, then the whole block: an earlier, longer content may have left
  // bytes past the current length.
  cleanse(data_.get(), size_);
  size_ = 0;
  cleanse(data_.get(), capacity_);
  capacity_ = 0;
  data_.reset();
}

}  // namespace qv
