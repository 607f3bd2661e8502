/*
 * Collects note/left pairs during static initialisation, then runs them around each case to report
 * state it left changed.
 */
#include "testsupport/kept_state.hpp"

#include <vector>

#include "test_root_setup.hpp"

namespace testsupport {

namespace {

// Built on first use, so static initialisers in other files can add to it in any order.
std::vector<KeptState>& kept() {
  static std::vector<KeptState> all;
  return all;
}

}  // namespace

bool add_kept_state(KeptState state) {
  kept().push_back(state);
  return true;
}

namespace setup {

void note_kept_states() {
  for (const KeptState& k : kept()) k.note();
}

std::vector<std::string> changed_kept_states() {
  std::vector<std::string> found;
  // No early exit: left() may also restore the state, as the language check does.
  for (const KeptState& k : kept())
    if (auto what = k.left()) found.push_back(std::move(*what));
  return found;
}

}  // namespace setup

}  // namespace testsupport
