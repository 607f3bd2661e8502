/*
 * Checks how the outcome of reading the saved sign-in is sorted into a finding, a reason and the
 * detail shown with it. The first test hands from_read results built by hand, one for each kind of
 * answer; the second spoils a real folder, lets the store's strict read fail on it, and passes
 * that error on. Both compare whole Facts values, so a right reason with a wrong path still fails.
 */
#include "domain/credential_facts.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "core/i18n.hpp"
#include "qv_stream/account.hpp"
#include "testsupport/temp_dir.hpp"

// What a strict read of the saved sign-in found, sorted for the pages: each refusal says
// why with the path it concerns, the store's own checks of its folder and a folder it may
// not write naming the folder it was given (the latter with the system's cause).
namespace qv_launcher::credential_facts {
namespace {

TEST(CredentialFacts, EachRefusalNamesWhatItConcerns) {
  const std::filesystem::path folder = "/home/u/.config/quorvel";
  struct Row {
    const char* what;
    qv::Result<bool> read;
    Facts facts;
  };
  // A plain true or false means saved or not saved, and the busy case carries a
  // CredentialStoreBusy value in its error. The two errno rows mention a longer text or a lock
  // file inside the folder, yet the detail names the folder itself followed by the system's cause.
  // An error that fits no other row keeps its own words as the detail.
  const Row rows[] = {
      {"saved", true, {Found::Present, {}, {}}},
      {"none saved", false, {Found::Absent, {}, {}}},
      {"held elsewhere",
       std::unexpected(qv::Error("credential store is busy", qv_stream::account::CredentialStoreBusy{})),
       {Found::Busy, {}, {}}},
      {"folder open to others", std::unexpected(qv::Error("credential directory is writable by another user")),
       {Found::Refused, "The credential folder is open to other users: {path}", folder.string()}},
      {"folder a link", std::unexpected(qv::Error("credential directory is a symlink")),
       {Found::Refused, "The credential folder is a link or not a folder: {path}", folder.string()}},
      {"folder of another user", std::unexpected(qv::Error("credential directory is owned by another user")),
       {Found::Refused, "The credential folder belongs to another user: {path}", folder.string()}},
      {"read-only folder", std::unexpected(qv::Error::from_errno(EROFS, "set mode of " + folder.string())),
       {Found::Refused, "The credential folder cannot be used: {path}",
        i18n::compose("{path}: Read-only file system", {{"path", folder.string()}})}},
      {"lock not writable", std::unexpected(qv::Error::from_errno(EACCES, (folder / ".credential.lock").string())),
       {Found::Refused, "The credential folder cannot be used: {path}",
        i18n::compose("{path}: Permission denied", {{"path", folder.string()}})}},
      {"anything else", std::unexpected(qv::Error("credential file is unexpectedly large")),
       {Found::Refused, "The saved credential could not be read: {path}", "credential file is unexpectedly large"}},
  };
  for (const Row& r : rows) EXPECT_EQ(from_read(r.read, folder), r.facts) << r.what;
}

// The store's refusals of a file whose own words name none are named by the file all the
// same, as every other refused file is.
TEST(CredentialFacts, ARefusedFileOfTheStoreIsNamedByItsPath) {
  namespace fs = std::filesystem;
  struct Row {
    const char* what;
    std::function<void(const fs::path& folder)> spoil;
    const char* file;
    std::string_view reason;
  } rows[] = {
      {"the sign-in a folder", [](const fs::path& f) { fs::create_directory(f / "viewer-token"); }, "viewer-token",
       "The saved credential is a link or not a regular file: {path}"},
      {"the sign-in a link",
       [](const fs::path& f) {
         testsupport::write_file(f / "elsewhere", "token\n");
         fs::create_symlink(f / "elsewhere", f / "viewer-token");
       },
       "viewer-token", "The saved credential is a link or not a regular file: {path}"},
      {"the signed-out marker a folder",
       [](const fs::path& f) { fs::create_directory(f / "viewer-token-logged-out"); }, "viewer-token-logged-out",
       "The saved credential is a link or not a regular file: {path}"},
      {"the sign-in open to others",
       [](const fs::path& f) { testsupport::write_file(f / "viewer-token", "token\n", 0640); }, "viewer-token",
       "The saved credential file is open to other users: {path}"},
  };
  for (const Row& r : rows) {
    const testsupport::TempDir dir;
    const fs::path folder = dir / "config";
    fs::create_directory(folder);
    // The mode a new directory gets depends on the umask. Owner-only access keeps the store's
    // check of the folder from refusing first, so that the spoiled file is what it reports.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    r.spoil(folder);
    const auto read = qv_stream::account::in::strict_token_for(folder, qv_stream::account::CredentialKind::Viewer);
    // The test must stop here if the read succeeds, because the lines below take the error out of
    // the result, and a successful result has none.
    ASSERT_FALSE(read) << r.what;
    EXPECT_EQ(from_read(std::unexpected(read.error()), folder),
              (Facts{Found::Refused, r.reason, (folder / r.file).string()}))
        << r.what << ": " << read.error().to_string();
  }
}

}  // namespace
}  // namespace qv_launcher::credential_facts
