// A valid first-run review receipt, for tests that start past the welcome page.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "testsupport/temp_dir.hpp"

namespace qv_launcher::testing {

inline constexpr std::string_view kConsentReceipt =
    "schema = quorvel-local-draft-review-1\n"
    "document-status = review-draft-not-effective\n"
    "eula-version = QV EULA 20261108 DRAFT 02\n"
    "privacy-version = QV PRIVACY 20261108 DRAFT 04\n"
    "eula-agreed = true\n"
    "privacy-acknowledged = true\n"
    "eula-language = en\n"
    "privacy-language = ko\n"
    "eula-reviewed-at-unix-ms = 1765000000000\n"
    "privacy-reviewed-at-unix-ms = 1765000000000\n"
    "marketing-version = QV MARKETING LOCAL PREFERENCE 20261108 DRAFT 01\n"
    "marketing-language = ja\n"
    "marketing-local-preference = true\n"
    "marketing-changed-at-unix-ms = 1765000000000\n"
    "marketing-scope = this-installation-only-no-delivery-permission\n";

// Puts the receipt into the configuration folder of the profile rooted at `profile`.
inline void give_consent(const std::filesystem::path& profile) {
  const std::filesystem::path config = profile / "config";
  std::filesystem::create_directories(config);
  ::chmod(config.c_str(), 0700);
  testsupport::write_file(config / "first-run-review.conf", kConsentReceipt);
}

}  // namespace qv_launcher::testing
