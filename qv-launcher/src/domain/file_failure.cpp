/*
 * Turns an error from reading or saving a file into one sentence of the form "{path}: cause".
 * Details attached to the error are tried first, the ones that name a particular kind of file
 * before the general rule violation, and the system error number comes last. Each finding selects
 * one of the fixed templates, which i18n::compose fills with a path. The attached details bring
 * the path they refused, while a system error is reported against the path the caller passed in.
 */
#include "domain/file_failure.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/i18n.hpp"
#include "qv/private_file.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/connections.hpp"
#include "qv_stream/support_recent.hpp"

namespace qv_launcher::file_failure {

namespace {

namespace pf = qv::private_file;

// In English the words the file rules and the system write, so that the same texts met
// outside these sentences are recognised when drawn.
constexpr std::string_view kNotRegular = "{path}: not a regular file";
constexpr std::string_view kNotDirectory = "{path}: not a directory";
constexpr std::string_view kTooLarge = "{path}: file too large";
constexpr std::string_view kOpen = "{path}: permissions too open";
constexpr std::string_view kOwner = "{path}: not owned by this user";
constexpr std::string_view kLink = "{path}: is a link";
constexpr std::string_view kDenied = "{path}: Permission denied";
constexpr std::string_view kReadOnly = "{path}: Read-only file system";
constexpr std::string_view kNoSpace = "{path}: No space left on device";
constexpr std::string_view kNotFound = "{path}: No such file or directory";
constexpr std::string_view kNotUtf8 = "{path}: not UTF-8 text";
constexpr std::string_view kControl = "{path}: holds control characters";
constexpr std::string_view kNotJson = "{path}: not valid JSON";
constexpr std::string_view kNotRecentList = "{path}: not a list of recent connections";

// The switch has no default label; the return after it covers a value outside the enumerators, so
// a template always comes back.
std::string_view violation_row(pf::Violation what) {
  switch (what) {
    case pf::Violation::NotRegular: return kNotRegular;
    case pf::Violation::NotDirectory: return kNotDirectory;
    case pf::Violation::TooLarge: return kTooLarge;
    case pf::Violation::ModeBits: return kOpen;
    case pf::Violation::Owner: return kOwner;
  }
  return kNotRegular;
}

// Several codes can share a template, such as EACCES and EPERM. None for an unlisted code makes
// named_if_file use the system's own wording instead.
std::optional<std::string_view> errno_row(int err) {
  switch (err) {
    case EISDIR: return kNotRegular;  // a save renamed onto a folder
    case ELOOP: return kLink;         // opened without following links
    case ENOTDIR: return kNotDirectory;
    case EACCES:
    case EPERM: return kDenied;
    case EROFS: return kReadOnly;
    case ENOSPC:
    case EDQUOT: return kNoSpace;
    case EFBIG: return kTooLarge;
    case ENOENT: return kNotFound;
    default: return std::nullopt;
  }
}

std::string_view content_row(qv_stream::support_runtime::Undecodable what) {
  using enum qv_stream::support_runtime::Undecodable;
  switch (what) {
    case NotUtf8: return kNotUtf8;
    case NotJson: return kNotJson;
    case NotAList: return kNotRecentList;
  }
  return kNotJson;
}

}  // namespace

// The order of the checks matters: an error can carry both a file's own detail and a
// RuleViolation, and the first match decides which path is shown.
std::optional<std::string> named_if_file(const qv::Error& error, const std::filesystem::path& file) {
  namespace account = qv_stream::account;
  if (const auto* file_refused = error.find<account::RefusedFile>())
    return i18n::compose(violation_row(file_refused->what), {{"path", file_refused->path}});
  if (const auto* malformed = error.find<account::MalformedFile>())
    return i18n::compose(malformed->why == account::MalformedFile::Why::NotUtf8 ? kNotUtf8 : kControl,
                         {{"path", malformed->path}});
  // With neither a content fault nor a rule violation attached, this falls through, so a plain
  // system error on the recent list is still named by its errno further down.
  if (const auto* recent = error.find<qv_stream::support_runtime::UnreadableFile>()) {
    if (recent->content) return i18n::compose(content_row(*recent->content), {{"path", recent->path}});
    // The runtime files' refusals keep the rule's finding under a sentence of their own.
    if (const auto* v = error.find<pf::RuleViolation>())
      return i18n::compose(violation_row(v->what), {{"path", recent->path}});
  }
  // The detail alone is not enough: without not_utf8 the failure has another cause, which the
  // checks below look for.
  if (const auto* saved = error.find<qv_stream::connections::UnreadableFile>(); saved && saved->not_utf8)
    return i18n::compose(kNotUtf8, {{"path", saved->path}});
  if (const auto* v = error.find<pf::RuleViolation>()) {
    // Its cause reads "<path>: <what>".
    const std::string& cause = error.cause();
    // Cutting at the last ": " keeps a separator that belongs to the path: "/tmp/a: b: file too
    // large" gives "/tmp/a: b". A cause without any separator is used whole, because rfind then
    // returns npos.
    return i18n::compose(violation_row(v->what), {{"path", cause.substr(0, cause.rfind(": "))}});
  }
  const qv::IoError* io = error.find<qv::IoError>();
  // An os_errno of 0 means no system call stands behind the error, so there is no cause to look up
  // and named() falls back to the error's own text.
  if (!io || io->os_errno == 0) return std::nullopt;
  if (const auto row = errno_row(io->os_errno)) return i18n::compose(*row, {{"path", file.string()}});
  return file.string() + ": " + std::strerror(io->os_errno);
}

std::string named(const qv::Error& error, const std::filesystem::path& file) {
  return named_if_file(error, file).value_or(error.to_string());
}

// Without a configuration folder there is no path to put in the sentence, so the error's text is
// returned as it is.
std::string named_in_profile(const qv::Error& error, std::string_view name) {
  const auto file = qv_stream::configdir::file(name);
  return file ? named(error, *file) : error.to_string();
}

// For a caller that holds only the violation and no qv::Error; it shares violation_row, so the
// wording matches that of named().
std::string refused(pf::Violation what, const std::filesystem::path& path) {
  return i18n::compose(violation_row(what), {{"path", path.string()}});
}

}  // namespace qv_launcher::file_failure
