/*
 * Keeps the receipt of the first-run document review as a file of keys and values, and decides
 * from it whether the review is complete. Loading reads the receipt, checks it against the current
 * document versions and fills the state. Starting and withdrawing each read the file again, change
 * a copy, save that copy against what was read, and read the result back. Progress flags in the
 * state change only after a successful save, but the marks for an unreadable receipt are refreshed
 * by each read.
 */
#include "domain/first_run.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "core/i18n.hpp"
#include "qv_stream/configdir.hpp"

namespace qv_launcher::first_run {

namespace {

using qv_stream::settings::Conf;

// receipt_valid compares this and the next two values exactly, so changing one makes receipts
// already saved read as incomplete.
constexpr std::string_view kSchema = "quorvel-local-draft-review-1";
constexpr std::string_view kDocumentStatus = "review-draft-not-effective";
constexpr std::string_view kMarketingScope = "this-installation-only-no-delivery-permission";
constexpr std::string_view kWithdrawnKey = "marketing-withdrawn-at-unix-ms";

// An absent key is an empty optional, which equals none of these codes and so fails.
bool is_language(const std::optional<std::string>& v) { return v == "ko" || v == "en" || v == "ja"; }

// An optional "+", then digits only, at least one, fitting in 128 bits, not zero.
bool positive_decimal(const std::optional<std::string>& v) {
  if (!v) return false;
  std::string_view s = *v;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return false;
  unsigned __int128 value = 0;
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With a
    // maximum of 255, a value of 25 and digit 6 gives (255 - 6) / 10 = 24, and 25 > 24 is refused;
    // digit 5 gives 25 and is accepted as 255.
    if (value > (kMax - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Catches input made only of zeros, such as "0" or "+000", which passes the digit checks.
  return value != 0;
}

// The receipt as read: none when absent; a path that is not a regular file is refused
// without following a link.
qv::Result<Conf> read_receipt(const fs::path& path) {
  struct stat st{};
  // lstat examines the link itself, so a symbolic link fails the regular-file test below even when
  // its target is a regular file.
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    // A missing receipt is a success with no keys: load() then reports an incomplete review
    // without an error, and start() can build the first receipt from it.
    if (err == ENOENT) return Conf();
    return qv::fail_errno(err, "read review receipt " + path.string());
  }
  if (!S_ISREG(st.st_mode))
    return std::unexpected(qv::Error::io(qv::IoKind::InvalidInput, "review receipt must be a regular file")
                               .with(UnreadableReceipt{path, ReceiptFault::NotAFile}));
  auto loaded = Conf::try_load(path);
  // Only undecodable content and denied access gain the UnreadableReceipt detail here. Other
  // failures are returned as they came, and noted() then records no unreadable receipt.
  if (!loaded) {
    const auto* io = loaded.error().find<qv::IoError>();
    if (io && io->kind == qv::IoKind::InvalidData)
      return std::unexpected(std::move(loaded.error()).with(UnreadableReceipt{path}).context("read review receipt " + path.string()));
    // Left by another user (or its mode taken away): no save can replace it unread.
    if (io && io->kind == qv::IoKind::PermissionDenied)
      return std::unexpected(std::move(loaded.error())
                                 .with(UnreadableReceipt{path, ReceiptFault::Denied})
                                 .context("read review receipt " + path.string()));
  }
  return loaded;
}

// Remembers whether `read` failed on a receipt that is no readable text.
template <class T>
const qv::Result<T>& noted(const qv::Result<T>& read, State& s) {
  // A successful read, or a failure without the detail, clears the marks left by an earlier read.
  // The same result is returned so that a caller can record and test it in one expression.
  const UnreadableReceipt* u = read ? nullptr : read.error().template find<UnreadableReceipt>();
  s.unreadable_receipt = u ? std::optional(u->path) : std::nullopt;
  s.receipt_fault = u ? u->fault : ReceiptFault::NotText;
  return read;
}

// Gives an absent profile path one common error, so loading, starting and withdrawing all report
// it alike.
qv::Result<fs::path> resolve(const std::optional<fs::path>& path) {
  if (!path) return qv::fail_io(qv::IoKind::NotFound, "Quorvel profile directory is unavailable");
  return *path;
}

// Drops the error of receipt_path(); load() passes the empty path to resolve(), which produces the
// same error again.
std::optional<fs::path> default_path() {
  auto p = receipt_path();
  if (!p) return std::nullopt;
  return *p;
}

}  // namespace

qv::Result<fs::path> receipt_path() {
  auto dir = qv_stream::configdir::dir();
  return resolve(dir ? std::optional(*dir / kReceiptFile) : std::nullopt);
}

// A missing key compares unequal to any expected text, so an empty receipt is invalid. A new
// version of the Eula, Privacy or Marketing document also invalidates older receipts, whereas the
// dpa keys that start() writes are not checked.
bool receipt_valid(const Conf& r) {
  return r.get("schema") == kSchema && r.get("document-status") == kDocumentStatus &&
         r.get("eula-version") == version(Document::Eula) && r.get("privacy-version") == version(Document::Privacy) &&
         r.get("eula-agreed") == "true" && r.get("privacy-acknowledged") == "true" &&
         is_language(r.get("eula-language")) && is_language(r.get("privacy-language")) &&
         positive_decimal(r.get("eula-reviewed-at-unix-ms")) &&
         positive_decimal(r.get("privacy-reviewed-at-unix-ms")) &&
         r.get("marketing-version") == version(Document::Marketing) && is_language(r.get("marketing-language")) &&
         (r.get("marketing-local-preference") == "true" || r.get("marketing-local-preference") == "false") &&
         positive_decimal(r.get("marketing-changed-at-unix-ms")) && r.get("marketing-scope") == kMarketingScope;
}

qv::Result<std::string> now(const qv::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  // A negative time would be written with a minus sign, which positive_decimal refuses, so it is
  // rejected before it can reach a receipt.
  if (since < std::chrono::system_clock::duration::zero())
    return qv::fail_io(qv::IoKind::Other, "system clock is before 1970");
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// The codes must stay among those is_language accepts; a receipt saved with another one would not
// validate.
std::string_view interface_language_code() {
  switch (i18n::resolved()) {
    case i18n::Language::Korean: return "ko";
    case i18n::Language::Japanese: return "ja";
    default: return "en";
  }
}

State State::load(const std::optional<fs::path>& path) {
  State s;
  auto target = resolve(path);
  // A missing path is turned into a failed read, so both kinds of failure leave through the single
  // error branch below.
  auto read = target ? read_receipt(*target) : qv::Result<Conf>(std::unexpected(std::move(target.error())));
  noted(read, s);
  if (!read) {
    s.error = read.error().to_string();
    return s;
  }
  s.complete = receipt_valid(*read);
  // The stored preference counts only in a valid receipt; with an outdated one marketing stays off
  // even if the file says "true".
  s.marketing = s.complete && read->get("marketing-local-preference") == "true";
  // Moves the contents out, so it has to follow the checks that still read them.
  s.receipt = std::move(*read);
  return s;
}

State State::load() { return load(default_path()); }

qv::Status State::start(const std::optional<fs::path>& path, std::string_view language, const qv::Clock& clock) {
  auto target = resolve(path);
  if (!target) return std::unexpected(std::move(target.error()));
  // Checked before the file is read, so an unfinished form leaves both the receipt and the
  // unreadable marks as they were.
  if (!eula_agreed || !privacy_acknowledged)
    return qv::fail_io(qv::IoKind::InvalidInput, "both required reviews must be selected");
  auto read = read_receipt(*target);
  if (!noted(read, *this)) return std::unexpected(std::move(read.error()));
  auto stamp = now(clock);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  const std::string marketing_value = marketing ? "true" : "false";
  // Working on a copy keeps keys that are not set here, and leaves the values as read for
  // save_changes to compare against.
  Conf next = *read;
  next.set("schema", kSchema);
  next.set("document-status", kDocumentStatus);
  next.set("eula-version", version(Document::Eula));
  next.set("privacy-version", version(Document::Privacy));
  next.set("eula-agreed", "true");
  next.set("privacy-acknowledged", "true");
  next.set("eula-language", language);
  next.set("privacy-language", language);
  next.set("eula-reviewed-at-unix-ms", *stamp);
  next.set("privacy-reviewed-at-unix-ms", *stamp);
  next.set("marketing-version", version(Document::Marketing));
  next.set("marketing-language", language);
  next.set("marketing-local-preference", marketing_value);
  next.set("marketing-reviewed-at-unix-ms", *stamp);
  next.set("marketing-initial-preference", marketing_value);
  next.set("marketing-changed-at-unix-ms", *stamp);
  next.set("marketing-scope", kMarketingScope);
  next.set("dpa-reference-version", version(Document::Dpa));
  next.set("dpa-executed", "false");
  // A new start replaces an earlier withdrawal; otherwise a receipt with the preference "true"
  // could still carry a withdrawal time.
  next.remove(kWithdrawnKey);
  auto written = next.save_changes(*target, *read);
  if (!written) return std::unexpected(std::move(written.error()));
  auto again = read_receipt(*target);
  // The save has already succeeded, so a failed read-back only leaves the receipt empty and the
  // call still succeeds.
  receipt = again ? std::optional(std::move(*again)) : std::nullopt;
  complete = true;
  saved = true;
  error.reset();
  return {};
}

qv::Status State::withdraw(const std::optional<fs::path>& path, std::string_view language, const qv::Clock& clock) {
  auto target = resolve(path);
  if (!target) return std::unexpected(std::move(target.error()));
  auto read = read_receipt(*target);
  if (!noted(read, *this)) return std::unexpected(std::move(read.error()));
  // A missing file arrives here as an empty receipt and is refused, so withdrawing never creates a
  // receipt.
  if (!receipt_valid(*read)) return qv::fail_io(qv::IoKind::InvalidData, "review receipt is missing or invalid");
  auto stamp = now(clock);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  Conf next = *read;
  // Only the preference, its language and the two times change. The review entries and
  // marketing-initial-preference keep what start() recorded, so the first choice remains readable.
  next.set("marketing-local-preference", "false");
  next.set("marketing-language", language);
  next.set("marketing-changed-at-unix-ms", *stamp);
  next.set(kWithdrawnKey, *stamp);
  auto written = next.save_changes(*target, *read);
  if (!written) return std::unexpected(std::move(written.error()));
  auto again = read_receipt(*target);
  receipt = again ? std::optional(std::move(*again)) : std::nullopt;
  // Set after the save, so a failed withdrawal leaves the preference in memory unchanged.
  marketing = false;
  return {};
}

}  // namespace qv_launcher::first_run
