// Readable names for table-driven cases: a case's `what` with every character that is not a
// letter or digit turned into '_'. Use as the name generator of INSTANTIATE_TEST_SUITE_P.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

inline std::string name_from_what(std::string what) {
  for (char& c : what)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return what;
}

struct NameFromWhat {
  template <class P>
  std::string operator()(const testing::TestParamInfo<P>& info) const {
    return name_from_what(info.param.what);
  }
};

}  // namespace testsupport
