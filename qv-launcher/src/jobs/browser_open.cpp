#include "jobs/browser_open.hpp"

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
  env.runner->start(
      kJob, [child = std::move(*child), page = std::move(page), tx = std::move(tx)](std::stop_token stop) mutable {
        while (!stop.stop_requested()) {
          auto status = child.wait_for(kPoll);
          if (status && !*status) continue;
          tx.send({std::move(page), !status || !(*status)->success()});
          return;
        }
      });
  return {};
}

}  // namespace qv_launcher::jobs::browser_open
