// inotify for a test's own look at what a program does to a folder. A user may hold only
// so many instances (fs.inotify.max_user_instances) and watches across all their programs,
// and other programs may hold them all: a test that cannot watch learns it here, with the
// system's reason and the limit that was reached, rather than by waiting for events that
// never come. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "qv/error.hpp"
#include "qv/fd.hpp"

namespace testsupport {

// A non-blocking, close-on-exec inotify instance.
qv::Result<qv::Fd> inotify_instance();

// Watches `path` for `mask` on `instance`; the watch descriptor.
qv::Result<int> inotify_watch(const qv::Fd& instance, const std::filesystem::path& path, std::uint32_t mask);

}  // namespace testsupport
