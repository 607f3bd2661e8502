/*
 * Builds errors as a stack of text layers, with the cause at the front and each added context
 * behind it. Printing walks the stack backwards, so the newest context comes first. An OS error
 * also carries its kind and raw number on the cause, which lets callers branch without reading the
 * text.
 */
#include "qv/error.hpp"

#include <cstring>

namespace qv {

IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT: case ENOTDIR: return IoKind::NotFound;
    case EACCES: case EPERM: case EROFS: return IoKind::PermissionDenied;
    case EEXIST: return IoKind::AlreadyExists;
    case EINVAL: case ENAMETOOLONG: return IoKind::InvalidInput;
    case ENOTCONN: return IoKind::NotConnected;
    case ETIMEDOUT: return IoKind::TimedOut;
    case EAGAIN: return IoKind::WouldBlock;
    case EINTR: return IoKind::Interrupted;
    case ENOSYS: case EOPNOTSUPP: return IoKind::Unsupported;
    default: return IoKind::Other;
  }
}

Error::Error(std::string cause) { layers_.front().text = std::move(cause); }

Error Error::io(IoKind kind, std::string message) { return Error(std::move(message), IoError{kind, 0}); }

Error Error::from_errno(int err, std::string_view what) {
  std::string text(what);
  if (!text.empty()) text += ": ";
  text += std::strerror(err);
  // The raw number stays beside the kind because several numbers share one kind, as ENOENT and
  // ENOTDIR do.
  return Error(std::move(text), IoError{io_kind_from_errno(err), err});
}

Error Error::context(std::string phrase) && {
  layers_.push_back(Layer{std::move(phrase), {}});
  return std::move(*this);
}

Error Error::context(std::string phrase) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(phrase));
}

IoKind Error::kind() const {
  const IoError* io = find<IoError>();
  return io ? io->kind : IoKind::Other;
}

const std::string& Error::cause() const { return layers_.front().text; }

// Cause "No space left on device" with context "save settings" gives "save settings: No space left
// on device"; empty layers add no separator.
std::string Error::to_string() const {
  std::string out;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    if (it->text.empty()) continue;
    if (!out.empty()) out += ": ";
    out += it->text;
  }
  return out;
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> out;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
    if (!it->text.empty()) out.push_back(it->text);
  return out;
}

}  // namespace qv
