// While one lives, no thread can be made in this process: the default stack is larger
// than any mapping can be, so creating a thread fails with EAGAIN.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>

namespace qv_launcher::testing {

class NoThreads {
 public:
  NoThreads() {
    EXPECT_EQ(::pthread_getattr_default_np(&old_), 0);
    ::pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
    EXPECT_EQ(::pthread_setattr_default_np(&huge), 0);
    ::pthread_attr_destroy(&huge);
  }
  ~NoThreads() {
    EXPECT_EQ(::pthread_setattr_default_np(&old_), 0);
    ::pthread_attr_destroy(&old_);
  }
  NoThreads(const NoThreads&) = delete;
  NoThreads& operator=(const NoThreads&) = delete;

  // The system's text for the failure.
  static std::string reason() { return std::generic_category().message(EAGAIN); }

 private:
  ::pthread_attr_t old_{};
};

}  // namespace qv_launcher::testing
