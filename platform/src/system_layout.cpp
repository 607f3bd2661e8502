/*
 * Keeps one process-wide set of system paths behind a mutex. Readers get a copy, so replacing the
 * layout later does not change one already taken. Tests build a layout under a temporary root,
 * install it, and put the defaults back afterwards.
 */
#include "qv_platform/system_layout.hpp"

#include <mutex>

#include "qv_platform/system_layout_test_helper.hpp"

namespace qv_platform {

namespace {

std::mutex& layout_mu() {
  static std::mutex mu;
  return mu;
}

// Guarded by layout_mu()
SystemLayout& current() {
  static SystemLayout layout;
  return layout;
}

// Strips the root first because joining an absolute path would discard root: /tmp/t and /usr/x
// give /tmp/t/usr/x, not /usr/x.
std::filesystem::path reroot(const std::filesystem::path& root, const std::filesystem::path& p) {
  return root / p.relative_path();
}

}  // namespace

SystemLayout SystemLayout::under(const std::filesystem::path& root) {
  const SystemLayout base;
  SystemLayout l;
  l.codesign = reroot(root, base.codesign);
  l.launchctl = reroot(root, base.launchctl);
  l.console_device = reroot(root, base.console_device);
  l.session_service_dir = reroot(root, base.session_service_dir);
  l.ptrace_scope = reroot(root, base.ptrace_scope);
  return l;
}

SystemLayout system_layout() {
  std::lock_guard lock(layout_mu());
  return current();
}

namespace testing {

void set_system_layout(SystemLayout layout) {
  std::lock_guard lock(layout_mu());
  current() = std::move(layout);
}

void reset_system_layout() { set_system_layout(SystemLayout{}); }

}  // namespace testing

}  // namespace qv_platform
