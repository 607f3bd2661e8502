// A result as one comparable text: "(ok)", or its error with the whole context chain.
#pragma once

#include <string>

namespace testsupport {

template <class R>
std::string error_of(const R& r) {
  return r ? std::string("(ok)") : r.error().to_string();
}

}  // namespace testsupport
