#include "domain/credential_facts.hpp"

#include <filesystem>

#include "core/i18n.hpp"
#include "domain/file_failure.hpp"
#include "qv/private_file.hpp"
#include "qv_stream/account.hpp"

namespace qv_launcher::credential_facts {

namespace {

namespace pf = qv::private_file;
namespace account = qv_stream::account;

// A rule violation's cause reads "<path>: <what>".
std::string violating_path(const qv::Error& err) {
  const std::string& cause = err.cause();
  const auto colon = cause.rfind(": ");
  return colon == std::string::npos ? cause : cause.substr(0, colon);
}

// The store's files, as opposed to the folder that holds them.
bool names_a_store_file(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  for (std::string_view file : {account::kViewerTokenFile, account::kHostTokenFile, account::kLegacyTokenFile,
                                account::kLockFile, account::kVerifiedAccountFile})
    if (name.starts_with(file)) return true;
  return false;
}

std::string_view refusal(pf::Violation what, bool file) {
  switch (what) {
    case pf::Violation::NotRegular:
      return "The saved credential is a link or not a regular file: {path}";
    case pf::Violation::NotDirectory:
      return "The credential folder is a link or not a folder: {path}";
    case pf::Violation::TooLarge:
      return "The saved credential file is too large: {path}";
    case pf::Violation::ModeBits:
      return file ? "The saved credential file is open to other users: {path}"
                  : "The credential folder is open to other users: {path}";
    case pf::Violation::Owner:
      return file ? "The saved credential file belongs to another user: {path}"
                  : "The credential folder belongs to another user: {path}";
  }
  return "The saved credential could not be read: {path}";
}

// The store's own checks of its folder name no path: the folder is the one it was given.
std::string_view folder_refusal(const std::string& cause) {
  if (cause == "credential directory is a symlink" || cause == "credential directory is not a directory")
    return "The credential folder is a link or not a folder: {path}";
  if (cause == "credential directory is owned by another user")
    return "The credential folder belongs to another user: {path}";
  if (cause == "credential directory is writable by another user")
    return "The credential folder is open to other users: {path}";
  return {};
}

}  // namespace

Facts from_read(const qv::Result<bool>& saved, const std::filesystem::path& folder) {
  if (saved) return {*saved ? Found::Present : Found::Absent, {}, {}};
  const qv::Error& err = saved.error();
  if (account::credential_store_busy(err)) return {Found::Busy, {}, {}};
  if (const auto* refused = err.find<account::RefusedFile>())
    return {Found::Refused, refusal(refused->what, true), refused->path};
  if (const auto* v = err.find<pf::RuleViolation>()) {
    std::string path = violating_path(err);
    const bool file = names_a_store_file(path);
    return {Found::Refused, refusal(v->what, file), std::move(path)};
  }
  if (const auto reason = folder_refusal(err.cause()); !reason.empty())
    return {Found::Refused, reason, folder.string()};
  // A folder the store may not write (a read-only profile) cannot hold its lock: the
  // folder, and why the system refused it.
  if (err.kind() == qv::IoKind::PermissionDenied)
    return {Found::Refused, "The credential folder cannot be used: {path}",
            file_failure::named_if_file(err, folder).value_or(folder.string())};
  // What the sign-in holds, or a system error: the file and its cause, in the page's words.
  return {Found::Refused, "The saved credential could not be read: {path}",
          file_failure::named(err, folder / account::kViewerTokenFile)};
}

std::optional<std::string> refusal_text(const Facts& facts) {
  if (facts.found != Found::Refused) return std::nullopt;
  return i18n::translate(i18n::compose(facts.reason, {{"path", facts.path}}));
}

}  // namespace qv_launcher::credential_facts
