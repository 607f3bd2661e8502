// The main of every test program: its cases run in a root folder of its own (see
// testsupport/test_root.hpp), and a case after which a directory was resolved outside
// that root fails, as does the run when one was resolved outside any case. A case that
// leaves a kept state changed (testsupport/kept_state.hpp) fails too.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_root_setup.hpp"

namespace {

std::string outside(const std::string& what) {
  return what + " (outside the test root " + testsupport::test_root().dir.string() + ")";
}

class RootWatch : public ::testing::EmptyTestEventListener {
 public:
  // What is outside the root and was not reported yet.
  std::vector<std::string> news() {
    std::vector<std::string> out;
    for (std::string& what : testsupport::setup::outside_root())
      if (reported_.insert(what).second) out.push_back(outside(what));
    return out;
  }

 private:
  // Runs before the fixture is made.
  void OnTestStart(const ::testing::TestInfo&) override { testsupport::setup::note_kept_states(); }
  // Runs once the fixture is gone and before the printer's end of the case, so the
  // failure shows as the case's. Only the case after which a lookup first shows fails;
  // the later ones share its result.
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const std::string& what : news()) ADD_FAILURE() << what;
    for (const std::string& what : testsupport::setup::changed_kept_states())
      ADD_FAILURE() << what << " (a case leaves it as it found it)";
  }
  std::set<std::string> reported_;
};

}  // namespace

int main(int argc, char** argv) {
  testsupport::setup::enter_test_root();
  ::testing::InitGoogleTest(&argc, argv);
  auto* watch = new RootWatch;  // owned by the listener list
  ::testing::UnitTest::GetInstance()->listeners().Append(watch);
  int status = RUN_ALL_TESTS();
  // Lookups made outside any case: by a suite's set-up or tear-down.
  for (const std::string& what : watch->news()) {
    std::fprintf(stderr, "%s\n", what.c_str());
    status = 1;
  }
  testsupport::setup::leave_test_root();
  return status;
}
