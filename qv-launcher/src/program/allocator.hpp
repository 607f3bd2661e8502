// The allocator's policy for a launcher that runs for days: a large block goes back to
// the system when it is freed. Set once, first thing in the program, before any other
// thread starts; the setting is process-wide.
#pragma once

#include <cstddef>

namespace qv_launcher::allocator {

// Blocks of this size or larger are mapped on their own and unmapped when freed.
inline constexpr std::size_t kLargeBlockBytes = 128 * 1024;

// Fixes the threshold at kLargeBlockBytes; false when the allocator in use takes no such
// setting (a sanitizer's), which then keeps its own policy.
bool return_large_blocks();

}  // namespace qv_launcher::allocator
