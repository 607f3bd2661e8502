#include "qv/secret.hpp"

#include <openssl/crypto.h>

#include <utility>

namespace qv {

void cleanse(void* data, std::size_t len) {
  if (data && len) OPENSSL_cleanse(data, len);
}

Secret::Secret(std::string_view bytes) { assign(bytes); }

Secret Secret::take(std::string& source) {
  Secret s(source);
  cleanse(source);
  return s;
}

Secret::Secret(Secret&& other) noexcept : buf_(std::move(other.buf_)) { other.buf_.clear(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe();
    buf_ = std::move(other.buf_);
    other.buf_.clear();
  }
  return *this;
}

Secret::~Secret() { wipe(); }

void Secret::assign(std::string_view bytes) {
  wipe();
  buf_.assign(bytes.begin(), bytes.end());
}

void Secret::append(std::string_view bytes) {
  // Grow by copying into a fresh buffer so the old allocation can be wiped.
  std::vector<std::uint8_t> next;
  next.reserve(buf_.size() + bytes.size());
  next.insert(next.end(), buf_.begin(), buf_.end());
  next.insert(next.end(), bytes.begin(), bytes.end());
  wipe();
  buf_ = std::move(next);
}

void Secret::clear() { wipe(); }

bool Secret::equals(std::string_view other) const {
  if (other.size() != buf_.size()) return false;
  return CRYPTO_memcmp(buf_.data(), other.data(), buf_.size()) == 0;
}

void Secret::wipe() {
  cleanse(buf_.data(), buf_.capacity() ? buf_.size() : 0);
  buf_.clear();
}

}  // namespace qv
