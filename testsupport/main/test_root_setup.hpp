// Between the test main and the files that keep its checks: how the root is entered,
// and the checks the main runs. Nothing else includes this.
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
// Notes every kept state (testsupport/kept_state.hpp) as a case begins.
void note_kept_states();
// After the case: what it changed of each, each put back.
std::vector<std::string> changed_kept_states();

}  // namespace testsupport::setup
