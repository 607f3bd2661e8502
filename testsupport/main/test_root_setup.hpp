// Between the test main and the root's own file: how the root is entered, and the checks
// the main runs. Nothing else includes this.
#pragma once

#include <string>
#include <vector>

#include "testsupport/test_root.hpp"

namespace testsupport::setup {

// Makes the root (or takes the one a parent test process named) and points the
// environment into it. Before any case runs; the main thread only.
void enter_test_root();
// Removes the root if it was made here, not inherited.
void leave_test_root();
// The messages of every check that found something outside the root.
std::vector<std::string> outside_root();

}  // namespace testsupport::setup
