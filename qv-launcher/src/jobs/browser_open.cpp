#include "jobs/browser_open.hpp"

#include <signal.h>

#include <chrono>
#include <utility>

#include "qv_platform/opener.hpp"

namespace qv_launcher::jobs::browser_open {

namespace {
// How often the waiting job looks at its stop token between polls of the opener.
constexpr std::chrono::milliseconds kPoll{50};
}  // namespace

qv::Status start(const JobEnv& env, std::string url, account_effects::BrowserPage page,
                 Sender<account_effects::BrowserOpenUpdate> tx) {
  auto child = qv_platform::opener::start(url, env.opener);
  if (!child) return std::unexpected(std::move(child.error()));
  Handover<qv::process::Child> handed(std::move(*child));
  auto made = env.runner->start(
      kJob, [handed, page = std::move(page), tx = std::move(tx)](std::stop_token stop) mutable {
        qv::process::Child opener = handed.take();
        while (!stop.stop_requested()) {
          auto status = opener.wait_for(kPoll);
          if (status && !*status) continue;
          tx.send({std::move(page), !status || !(*status)->success()});
          return;
        }
      });
  if (!made) {
    // Nobody would learn whether the page opened; the opener is ended here, not left behind.
    qv::process::Child opener = handed.take();
    (void)opener.kill(SIGKILL);
    (void)opener.wait();
    return std::unexpected(std::move(made.error()));
  }
  return {};
}

}  // namespace qv_launcher::jobs::browser_open
