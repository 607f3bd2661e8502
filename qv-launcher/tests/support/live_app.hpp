// An App over the program's own services and jobs, as start-up builds it but without a
// window: the consent given, a counting waker, and the test's runner, clock and
// directories through the JobEnv. The runner outlives the LiveApp. UI thread only.
#pragma once

#include <memory>

#include "app/app.hpp"
#include "app/live_services.hpp"
#include "fakes.hpp"

namespace qv_launcher::testing {

class LiveApp {
 public:
  // `directory`, when given, stands in for the program's directory jobs and outlives this.
  explicit LiveApp(jobs::JobEnv env, DirectoryJobs* directory = nullptr) : live(env) {
    AppInit init;
    init.services.emplace(
        Services{live, live, directory ? *directory : live, live, live, live, live, live, live, live});
    init.runner = env.runner;
    init.clock = env.clock;
    init.waker = waker;
    init.menu = make_channel<MenuAction>(waker);
    init.first_run.complete = true;
    app = std::make_unique<App>(std::move(init));
  }
  App& operator*() { return *app; }
  App* operator->() { return app.get(); }
  // One pass of the pump.
  void pass() { app->process_background(loop); }

  LiveServices live;
  std::shared_ptr<FakeWaker> waker = std::make_shared<FakeWaker>();
  Log log;
  FakeLoop loop{log};
  std::unique_ptr<App> app;  // last, so it goes before the services it calls
};

}  // namespace qv_launcher::testing
