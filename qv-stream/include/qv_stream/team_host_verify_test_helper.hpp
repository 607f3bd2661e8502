// Test-only: a longer limit on each verification child while a guard lives, for tests
// that start a host to exercise something else. A sanitized stand-in host on a loaded
// machine can take longer than the product's limit to answer the capability query;
// the limit itself is tested at its product value. Only tests include this; make the
// guard before starting the work that verifies.
#pragma once

#include <chrono>

#include "qv_stream/team_host_verify.hpp"

namespace qv_stream::team_host::testing {

class VerifyChildLimit {
 public:
  explicit VerifyChildLimit(std::chrono::milliseconds limit);
  // Back to the limit before.
  ~VerifyChildLimit();
  VerifyChildLimit(const VerifyChildLimit&) = delete;
  VerifyChildLimit& operator=(const VerifyChildLimit&) = delete;

 private:
  std::chrono::milliseconds before_;
};

}  // namespace qv_stream::team_host::testing
