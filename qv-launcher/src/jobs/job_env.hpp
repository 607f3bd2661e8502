// What every job module is constructed with: the runner its jobs start on and the
// outside world they may reach, so tests run the real jobs with their own runner, clock,
// directories and programs. The hosted origins reach the loopback stand-ins through
// qv_net's test routing, which the stand-ins set up themselves; nothing here carries it.
// Constant after construction; the pointers outlive every job module.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/job_runner.hpp"
#include "qv/clock.hpp"
#include "qv/error.hpp"
#include "qv/stderr_line.hpp"
#include "qv_platform/opener.hpp"

namespace qv_launcher::jobs {

struct JobEnv {
  JobRunner* runner = nullptr;
  const qv::Clock* clock = &qv::system_clock();
  // The running launcher's executable: the host and viewer programs are found from it
  // (a packaged launcher's host inside its bundle, otherwise beside it).
  std::filesystem::path launcher;
  // The program that hands an address to the desktop's browser.
  std::filesystem::path opener = qv_platform::opener::kXdgOpen;
  // Tests only: runs inside a Personal Host start after it saved the host settings and
  // before it reads them back, where another program may replace them.
  std::function<void()> after_host_settings_saved;
};

// A value the job's body takes when it runs. A start that makes no thread destroys the
// body, so the caller takes the value back instead (a child process must not be dropped
// unstopped). Exactly one side takes it.
template <class T>
class Handover {
 public:
  explicit Handover(T value) : held_(std::make_shared<T>(std::move(value))) {}
  T take() { return std::move(*held_); }

 private:
  std::shared_ptr<T> held_;
};

// For a job whose result has no room for the reason it could not start.
inline void report_not_started(const JobKind& kind, const qv::Error& error) {
  qv::stderr_line("qv-launcher: job \"" + std::string(kind.name) + "\" could not start: " + error.to_string());
}

}  // namespace qv_launcher::jobs
