// qv::Error: a cause plus a chain of context phrases, printed outermost first
// ("open settings: read /x: No such file or directory").
// Layers may carry a typed tag that callers find anywhere in the chain with find<T>().
// Plain value type; safe to copy between threads.
#pragma once

#include <any>
#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// The I/O error classification callers test instead of messages.
enum class IoKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  NotConnected,
  TimedOut,
  WouldBlock,
  Interrupted,
  UnexpectedEof,
  Unsupported,
  Other,
};

// Tag carried by I/O failures; `os_errno` is 0 when the failure did not come from errno.
struct IoError {
  IoKind kind = IoKind::Other;
  int os_errno = 0;
};

IoKind io_kind_from_errno(int err);

class Error {
 public:
  Error() = default;
  explicit Error(std::string cause);
  template <class Tag>
  Error(std::string cause, Tag tag) : Error(std::move(cause)) {
    layers_.front().tag = std::move(tag);
  }

  // A failure of kind `kind` with a fixed message.
  static Error io(IoKind kind, std::string message);
  // From errno: "<what>: <strerror>", kind classified. Pass errno saved before cleanup.
  static Error from_errno(int err, std::string_view what);

  // Adds an outer phrase. Both forms return the extended error.
  Error context(std::string phrase) &&;
  Error context(std::string phrase) const&;
  template <class Tag>
  Error context(std::string phrase, Tag tag) && {
    layers_.push_back(Layer{std::move(phrase), std::any(std::move(tag))});
    return std::move(*this);
  }
  // Attaches a tag without text.
  template <class Tag>
  Error with(Tag tag) && {
    layers_.push_back(Layer{{}, std::any(std::move(tag))});
    return std::move(*this);
  }

  // Innermost tag of type T anywhere in the chain, or nullptr.
  template <class T>
  const T* find() const {
    for (const auto& l : layers_)
      if (const T* p = std::any_cast<T>(&l.tag)) return p;
    return nullptr;
  }
  template <class T>
  bool is() const { return find<T>() != nullptr; }

  // IoKind of the innermost IoError tag, Other when there is none.
  IoKind kind() const;
  // The innermost cause text only.
  const std::string& cause() const;
  // Outermost first, joined by ": ".
  std::string to_string() const;
  // Only the phrases, outermost first (for "caused by" listings).
  std::vector<std::string> chain() const;

 private:
  struct Layer {
    std::string text;
    std::any tag;
  };
  std::vector<Layer> layers_{Layer{}};
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string cause) { return std::unexpected(Error(std::move(cause))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> fail_io(IoKind kind, std::string message) {
  return std::unexpected(Error::io(kind, std::move(message)));
}
inline std::unexpected<Error> fail_errno(int err, std::string_view what) {
  return std::unexpected(Error::from_errno(err, what));
}

// Adds context to the error of an expected, passes a value through.
template <class T>
std::expected<T, Error> with_context(std::expected<T, Error> r, std::string phrase) {
  if (!r) return std::unexpected(std::move(r.error()).context(std::move(phrase)));
  return r;
}

}  // namespace qv
