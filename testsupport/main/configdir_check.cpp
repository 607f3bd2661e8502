// Linked into every test program that links the profile store: the configuration
// directory it fixed, when that lies outside the test root. Reads only what was resolved.
#include <optional>
#include <string>

#include "qv_stream/configdir.hpp"
#include "qv_stream/configdir_test_helper.hpp"
#include "testsupport/test_root.hpp"

namespace {

namespace configdir = qv_stream::configdir;

std::optional<std::string> configuration_directory_outside() {
  if (!configdir::testing::dir_resolved()) return std::nullopt;
  if (auto dir = configdir::dir()) {
    if (testsupport::inside_test_root(*dir)) return std::nullopt;
    return "the configuration directory was resolved to " + dir->string();
  }
  // No directory and no override: its files are named relative to the working directory.
  // An unusable override names none.
  if (auto root = configdir::profile_root(); root && !*root)
    return "the configuration directory was resolved to none, so its files are named relative to the "
           "working directory (" + configdir::file_or_relative("host.conf").string() + ")";
  return std::nullopt;
}

[[maybe_unused]] const bool kAdded = testsupport::add_root_check(&configuration_directory_outside);

}  // namespace
