// What every job module is constructed with: the runner its jobs start on and the
// outside world they may reach, so tests run the real jobs with their own runner, clock,
// directories and programs. The hosted origins reach the loopback stand-ins through
// qv_net's test routing, which the stand-ins set up themselves; nothing here carries it.
// Constant after construction; the pointers outlive every job module.
#pragma once

#include <filesystem>
#include <functional>

#include "core/job_runner.hpp"
#include "qv/clock.hpp"
#include "qv_platform/opener.hpp"

namespace qv_launcher::jobs {

struct JobEnv {
  JobRunner* runner = nullptr;
  const qv::Clock* clock = &qv::system_clock();
  // The running launcher's directory: the host and viewer programs are found beside it.
  std::filesystem::path launcher_dir;
  // The program that hands an address to the desktop's browser.
  std::filesystem::path opener = qv_platform::opener::kXdgOpen;
  // Tests only: runs inside a Personal Host start after it saved the host settings and
  // before it reads them back, where another program may replace them.
  std::function<void()> after_host_settings_saved;
};

}  // namespace qv_launcher::jobs
