/*
 * Reads and sets the app's start at login through the platform's default autostart layout.
 */
#include "qv_stream/login_item.hpp"

namespace qv_stream::login_item {

MainAppStatus main_app_status() { return qv_platform::autostart::status(qv_platform::autostart::default_layout()); }

qv::Status set_main_app_at_login(bool wanted) {
  return qv_platform::autostart::set(qv_platform::autostart::default_layout(), wanted);
}

qv::Status reconcile_main_app_at_login(bool supported, bool changed, bool wanted) {
  // Reports success and leaves the login entry alone unless a supported setting really changed.
  if (!supported || !changed) return {};
  return set_main_app_at_login(wanted);
}

}  // namespace qv_stream::login_item
