// A fixture for the file channels to a running host: a stand-in host process named by
// the capture lock, a manual clock at kNow, and the private channel directory (in the
// process-wide test profile of host_runtime.hpp) where the host's status file goes.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "qv/error.hpp"
#include "testsupport/host_runtime.hpp"
#include "testsupport/manual_clock.hpp"
#include "testsupport/temp_dir.hpp"

namespace testsupport {

class HostChannelTest : public ::testing::Test {
 public:
  // The wall clock's reading, in Unix milliseconds.
  static constexpr std::uint64_t kNow = 1'700'000'000'000;

 protected:
  explicit HostChannelTest(std::string channel) : channel_(std::move(channel)) {}

  void SetUp() override {
    reset_host_runtime();
    write_capture_lock(host_.pid());
    clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow)));
    dir_ = host_runtime().runtime / channel_;
  }
  // "<prefix>-<host pid>.json" in the channel directory.
  std::filesystem::path channel_file(const char* prefix) const {
    return dir_ / (std::string(prefix) + "-" + std::to_string(host_.pid()) + ".json");
  }
  // The host's status file, as a host would leave it (channel directory 0700).
  void write_status_text(const std::string& text) {
    std::filesystem::create_directories(dir_);
    ::chmod(dir_.c_str(), 0700);
    write_file(channel_file("status"), text);
  }

  std::string channel_;
  IdleProcess host_;
  ManualClock clock_;
  std::filesystem::path dir_;
};

// `r` failed with this kind and, unless `text` is null, exactly this text.
template <class R>
void expect_io_error(const R& r, qv::IoKind kind, const char* text) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), kind) << r.error().to_string();
  if (text) {
    EXPECT_EQ(r.error().to_string(), text);
  }
}

// A row of an acceptance table: `r` succeeded when `ok`, else failed as stale
// (not connected, exactly `stale`).
template <class R>
void expect_accepted(const R& r, bool ok, const std::string& what, const char* stale) {
  if (ok) {
    EXPECT_TRUE(r) << what << ": " << (r ? std::string() : r.error().to_string());
    return;
  }
  ASSERT_FALSE(r) << what;
  EXPECT_EQ(r.error().to_string(), stale) << what;
  EXPECT_EQ(r.error().kind(), qv::IoKind::NotConnected) << what;
}

}  // namespace testsupport
