#include "core/job_runner.hpp"

#include <system_error>

#include "qv/stderr_line.hpp"

namespace qv_launcher {

JobRunner::JobRunner(std::chrono::milliseconds join_bound, Report report)
    : join_bound_(join_bound),
      report_(report ? std::move(report) : Report([](const std::string& line) { qv::stderr_line(line); })) {}

JobRunner::~JobRunner() { stop_all(); }

qv::Result<bool> JobRunner::start(const JobKind& kind, Body body) {
  prune();
  if (kind.policy != JobPolicy::Many) {
    const bool busy = running(kind);
    if (busy && kind.policy == JobPolicy::OneAtATime) return false;
    if (busy) stop(kind);
  }
  Entry& entry = jobs_.emplace_back();
  entry.name = std::string(kind.name);
  try {
    entry.thread = std::jthread([this, done = &entry.done, body = std::move(body)](std::stop_token stop) mutable {
      body(std::move(stop));
      body = nullptr;  // the job's copies die on its own thread, before it counts as done
      {
        std::lock_guard lock(mu_);
        *done = true;
      }
      finished_.notify_all();
    });
  } catch (const std::system_error& e) {
    // No thread: an entry left behind would count as running for ever and could not be joined.
    jobs_.pop_back();
    return qv::fail(e.code().message());
  }
  return true;
}

void JobRunner::stop(const JobKind& kind) {
  for (Entry& e : jobs_)
    if (e.name == kind.name) e.thread.request_stop();
}

bool JobRunner::running(const JobKind& kind) {
  std::lock_guard lock(mu_);
  for (const Entry& e : jobs_)
    if (e.name == kind.name && !e.done) return true;
  return false;
}

void JobRunner::stop_all() {
  for (Entry& e : jobs_) e.thread.request_stop();
  {
    std::unique_lock lock(mu_);
    const bool all_done = finished_.wait_for(lock, join_bound_, [this] {
      for (const Entry& e : jobs_)
        if (!e.done) return false;
      return true;
    });
    if (!all_done) {
      for (const Entry& e : jobs_)
        if (!e.done)
          report_("qv-launcher: job \"" + e.name + "\" still running " + std::to_string(join_bound_.count()) +
                  " ms after it was asked to stop; waiting for it");
    }
  }
  // Joined even past the bound: a thread left running would outlive App and reach static
  // destruction with references into both.
  for (Entry& e : jobs_) e.thread.join();
  jobs_.clear();
}

std::size_t JobRunner::size() {
  prune();
  return jobs_.size();
}

void JobRunner::prune() {
  std::unique_lock lock(mu_);
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // Its body has returned; the join only waits for the thread's last instructions.
    std::jthread thread = std::move(it->thread);
    it = jobs_.erase(it);
    lock.unlock();
    thread.join();
    lock.lock();
  }
}

}  // namespace qv_launcher
