// Test-only hook of the private-file module: lets a test stop or kill a writer
// between its flushed temporary file and the rename or link that publishes it.
// Set it before starting the writer (not synchronised).
#pragma once

#include <filesystem>

namespace qv::private_file::testing {

extern void (*before_publish)(const std::filesystem::path& tmp);
// Runs in link_no_replace once the link is made, before the temporary name is removed.
extern void (*after_link)(const std::filesystem::path& tmp);

}  // namespace qv::private_file::testing
