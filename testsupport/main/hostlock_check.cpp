// Linked into every test program that links the host runtime: the runtime directory and
// the capture lock's directory it fixed, when they lie outside the test root (a case
// could then signal or delete the user's own host's lock). Reads only what was resolved.
#include <optional>
#include <string>

#include "qv_stream/hostlock.hpp"
#include "qv_stream/hostlock_test_helper.hpp"
#include "testsupport/test_root.hpp"

namespace {

namespace hostlock = qv_stream::hostlock;

std::optional<std::string> host_directories_outside() {
  std::string found;
  auto note = [&](const char* what, const std::optional<std::filesystem::path>& dir) {
    if (!dir || testsupport::inside_test_root(*dir)) return;
    found += (found.empty() ? "" : "; ") + std::string(what) + " was resolved to " + dir->string();
  };
  if (hostlock::testing::session_dir_resolved()) note("the host runtime directory", hostlock::session_dir());
  if (hostlock::testing::ordinary_session_dir_resolved())
    note("the capture lock's directory", hostlock::ordinary_session_dir());
  if (found.empty()) return std::nullopt;
  return found;
}

[[maybe_unused]] const bool kAdded = testsupport::add_root_check(&host_directories_outside);

}  // namespace
