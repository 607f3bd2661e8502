// Test-only: replaces the process-wide system layout (fake codesign and launchctl
// scripts, a relocated system root). Only tests include this header.
#pragma once

#include "qv_platform/system_layout.hpp"

namespace qv_platform::testing {

void set_system_layout(SystemLayout layout);
// Back to the production layout.
void reset_system_layout();

}  // namespace qv_platform::testing
