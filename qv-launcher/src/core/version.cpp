/*
 * Returns a string literal, so the pointer stays valid throughout the program.
 */
#include "core/version.hpp"

namespace qv_launcher {
const char* version() { return "0.1.0"; }
}  // namespace qv_launcher
