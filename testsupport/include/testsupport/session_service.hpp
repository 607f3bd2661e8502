// For tests of the installed session service: a relocated system root that holds a
// root-protected service directory (configuration and protected host executable),
// the console device, a fake service-manager command, the kernel's debugging policy
// and the enrolled user's home; the fake service broker started from the protected
// path; and a forked child that runs launcher code as the enrolled user.
// The tree needs root (ownership by root and by a test uid): tests skip with
// skip_reason() otherwise. Its base is a directory whose every ancestor is root's and
// closed to other writers, as the launcher's walks from "/" require.
// A ServiceRoot replaces the process-wide system layout while it lives; one per test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/json.hpp"
#include "qv/process.hpp"

namespace testsupport {

namespace fs = std::filesystem;

// The enrolled user and a stranger; neither needs an account on the machine.
inline constexpr uid_t kEnrolledUid = 47011;
inline constexpr gid_t kEnrolledGid = 47011;
inline constexpr uid_t kOtherUid = 47012;

// Why these tests cannot run here, or empty.
std::string session_service_skip_reason();
#define QV_SKIP_WITHOUT_SERVICE_ROOT()                                                   \
  if (const std::string qv_why = ::testsupport::session_service_skip_reason(); !qv_why.empty()) \
  GTEST_SKIP() << qv_why

class ServiceRoot {
 public:
  ServiceRoot();
  ~ServiceRoot();
  ServiceRoot(const ServiceRoot&) = delete;
  ServiceRoot& operator=(const ServiceRoot&) = delete;

  const fs::path& root() const { return root_; }
  fs::path service_dir() const;
  fs::path config_path() const;
  fs::path host_executable() const;
  fs::path home() const;         // root/Users/alice, the enrolled user's
  fs::path state_dir() const;    // home/.quorvel
  fs::path control_dir() const;  // state_dir/service-control
  fs::path work() const;         // the fake service's script, record and ready files

  // The valid configuration written at construction (keys in declaration order).
  qv::json::OrderedJson config() const;
  // Replaces the configuration file (root's, 0644).
  void write_config_text(std::string_view text) const;
  void write_config(const qv::json::OrderedJson& config) const;
  // The fake service-manager command prints `output` and exits with `status`.
  void set_launchctl(std::string_view output, int status = 0) const;
  void set_ptrace_scope(std::string_view value) const;
  void set_console_owner(uid_t uid) const;

 private:
  fs::path root_;
};

// Runs `fn` in a forked child switched to `uid`/`gid` and returns its text, or
// "child failed: ..." when the child did not end normally. The child keeps root as
// its saved user, so with_root can step back for a change only root may make.
std::string run_as(uid_t uid, gid_t gid, const std::function<std::string()>& fn);
inline std::string run_as_enrolled(const std::function<std::string()>& fn) {
  return run_as(kEnrolledUid, kEnrolledGid, fn);
}
// Inside run_as: runs `fn` as root, then returns to the child's user.
void with_root(const std::function<void()>& fn);

// "ok", or the error's text: what the launcher code in a child hands back.
template <class T>
std::string text_of(const qv::Result<T>& r) {
  return r ? std::string("ok") : r.error().to_string();
}

// Applies an ACL in text form ("u:47012:r--") on top of the path's mode bits (or as
// its default ACL); false when the file system refuses.
bool add_acl(const fs::path& path, std::string_view entries, bool as_default = false);

struct FakeOptions {
  fs::path program;           // empty: the protected host executable
  uid_t uid = kEnrolledUid;   // the user it runs as
};

class FakeSessionService {
 public:
  // Starts the fake with `script` (see qv-session-service.cpp), waits until it
  // listens, and makes the service-manager command report its pid.
  FakeSessionService(const ServiceRoot& root, const qv::json::Json& script, FakeOptions options = {});
  ~FakeSessionService();
  FakeSessionService(const FakeSessionService&) = delete;
  FakeSessionService& operator=(const FakeSessionService&) = delete;

  // The pid that serves the sockets.
  pid_t pid() const { return pid_; }
  // Waits (up to `limit`) until the script was played, then the recorded frames.
  std::vector<std::string> finish(std::chrono::milliseconds limit = std::chrono::seconds(3));

 private:
  const ServiceRoot& root_;
  qv::process::Child child_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
