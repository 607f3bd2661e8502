// Open at Login of the launcher itself: the Settings page reads the status and
// reconciles it with the saved "auto-start" setting. Here the registration is
// the per-user XDG autostart entry of qv_platform::autostart.
// Stateless; main thread by convention (the page calls it).
#pragma once

#include "qv/error.hpp"
#include "qv_platform/autostart.hpp"

namespace qv_stream::login_item {

using MainAppStatus = qv_platform::autostart::Status;

MainAppStatus main_app_status();
// Registers or unregisters the launcher unless it already is in the wanted state
// (waiting for approval counts as registered; an unavailable service is never
// unregistered). An error's text is what the page shows.
qv::Status set_main_app_at_login(bool wanted);
// set_main_app_at_login(wanted) only when `supported` and `changed`; else nothing.
qv::Status reconcile_main_app_at_login(bool supported, bool changed, bool wanted);

}  // namespace qv_stream::login_item
