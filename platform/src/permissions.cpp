/*
 * Reports both permissions as granted, without asking the system or the user.
 */
#include "qv_platform/permissions.hpp"

namespace qv_platform::permissions {

bool accessibility_trusted(bool /*prompt*/) { return true; }

bool screen_capture_permitted() { return true; }

}  // namespace qv_platform::permissions
