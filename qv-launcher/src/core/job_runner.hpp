// The launcher's one way to run background work: each job on its own std::jthread with
// a stop token, started under a JobKind whose policy decides what a second start does
// while one runs (dropped, replacing, or beside it). Stopping the runner requests stop on
// every job and joins them within a bound; a job still blocked past the bound (inside a
// library call that cannot be interrupted) is reported on stderr and then joined anyway,
// so no job thread ever outlives the runner, App, or main.
// start/stop/running/stop_all belong to one thread (the UI thread); job bodies run on
// their own threads and see only their stop token and the copies they were given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/channel.hpp"
#include "qv/error.hpp"

namespace qv_launcher {

enum class JobPolicy : std::uint8_t {
  OneAtATime,  // a start while a job of the kind runs is dropped
  Replace,     // a start asks the running job of the kind to stop, then runs beside it
  Many,        // every start runs
};

// One per kind of job, as a constant beside the job's module.
struct JobKind {
  std::string_view name;  // names the job in the report of one that would not stop
  JobPolicy policy = JobPolicy::OneAtATime;
};

// What every job is handed: its stop token, the generation it was started under (the
// pump drops a result whose generation moved on) and the sender of its result channel.
template <class Msg>
struct JobContext {
  std::stop_token stop;
  std::uint64_t generation = 0;
  Sender<Msg> tx;
};

class JobRunner {
 public:
  using Body = std::move_only_function<void(std::stop_token)>;
  using Report = std::function<void(const std::string& line)>;
  static constexpr std::chrono::milliseconds kJoinBound{2000};

  // `report` receives the line about a job still running past the bound; by default it
  // goes to stderr.
  explicit JobRunner(std::chrono::milliseconds join_bound = kJoinBound, Report report = {});
  // stop_all().
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Runs `body` on a new thread: true. False when the kind's policy drops it; the
  // system's reason when no thread can be made. A body that does not run is destroyed
  // here, so what the caller must get back (a child process) it keeps outside the body
  // until this returns.
  [[nodiscard]] qv::Result<bool> start(const JobKind& kind, Body body);
  // Typed form: the body gets its JobContext.
  template <class Msg, class F>
  [[nodiscard]] qv::Result<bool> start(const JobKind& kind, std::uint64_t generation, Sender<Msg> tx, F body) {
    return start(kind, [generation, tx = std::move(tx), body = std::move(body)](std::stop_token stop) mutable {
      body(JobContext<Msg>{std::move(stop), generation, std::move(tx)});
    });
  }
  // Asks the running jobs of `kind` to stop; never waits.
  void stop(const JobKind& kind);
  // A job of `kind` has not returned yet.
  bool running(const JobKind& kind);
  // Asks every job to stop and joins them all: within the bound, or after reporting the
  // ones still running. Later starts are allowed again (a quit is followed by ~App).
  void stop_all();
  // Threads started and not yet joined (finished ones are joined at the next call).
  std::size_t size();

 private:
  struct Entry {
    std::string name;
    bool done = false;  // guarded by mu_
    std::jthread thread;
  };
  void prune();  // joins the finished jobs

  // Constant after construction
  const std::chrono::milliseconds join_bound_;
  const Report report_;

  std::mutex mu_;
  std::condition_variable finished_;
  // The list and each entry's thread are touched by the owning thread only; `done` is
  // written by the job's thread under mu_. A list keeps each entry where its thread
  // writes `done` until the entry is joined and erased.
  std::list<Entry> jobs_;
};

}  // namespace qv_launcher
