#include "program/startup.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "app/live_services.hpp"
#include "app/single_instance.hpp"
#include "app/startup_steps.hpp"
#include "core/language_pref.hpp"
#include "domain/support_backend_live.hpp"
#include "program/allocator.hpp"
#include "program/audio_sdl.hpp"
#include "program/window_sdl.hpp"
#include "qv_platform/proc_path.hpp"
#include "qv_stream/account.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/owned_thread.hpp"
#include "qv_stream/settings.hpp"
#include "widgets/fonts.hpp"

namespace qv_launcher {

namespace {

settings::State load_settings(bool profile_override) {
  settings::State s;
  s.page = settings_view::SettingsState::load();
  s.client = s.page.client;
  // A test profile opens on the host settings.
  if (profile_override) s.section = settings::Section::Host;
  return s;
}

}  // namespace

qv::Result<int> main(std::span<const char* const> args) {
  allocator::return_large_blocks();
  const bool background = background_requested(args.size() > 1 ? args.subspan(1) : args.subspan(0, 0));

  // The menu channel comes first: the activation listener sends on it.
  auto waker = std::make_shared<SdlWaker>();
  auto menu = make_channel<MenuAction>(waker);
  auto acquired = single_instance::platform::acquire();
  if (!acquired) return std::unexpected(std::move(acquired.error()).context("coordinate Quorvel launcher instance"));
  if (!*acquired) return 0;  // the running launcher was asked to show itself
  single_instance::platform::Guard guard = std::move(**acquired);

  auto root = qv_stream::configdir::profile_root();
  if (!root) return std::unexpected(std::move(root.error()));
  const bool profile_override = root->has_value();

  const SetupPurpose purpose = fresh_profile_purpose(qv_stream::configdir::dir(), qv_stream::settings::client_path(),
                                                     qv_stream::settings::host_path());
  // The interface language before the window exists; System follows the environment.
  i18n::choose(i18n::load_language());
  const first_run::State first_run = first_run::State::load();
  settings::State settings = load_settings(profile_override);

  // SDL's start may fork (for the session bus): in a process that already has a thread,
  // the child could wait forever on a lock another thread held at the fork. So SDL comes
  // before the first thread.
  auto loop = SdlEventLoop::create(waker);
  if (!loop) return std::unexpected(std::move(loop.error()).context("create event loop"));
  guard.listen(menu.tx);
  // Rasterising the fonts takes about as long as creating the window: both at once.
  const AtlasPrebuild fonts_prebuild;

  // Only what starts programs beside the launcher (jobs, support children) needs it; they report its absence.
  const auto executable = qv_platform::current_executable();
  JobRunner runner;
  LiveServices services(
      jobs::JobEnv{.runner = &runner, .launcher = executable ? *executable : fs::path()},
      sdl_audio_backend);
  AppInit init;
  init.services.emplace(services.services());
  init.runner = &runner;
  init.clock = &qv::system_clock();
  init.waker = waker;
  init.menu = std::move(menu);
  init.start_hidden = background && first_run.complete;
  init.setup_purpose = purpose;
  init.first_run = first_run;
  init.viewer_token_present = qv_stream::account::token_for(qv_stream::account::CredentialKind::Viewer).has_value();
  init.default_host_name = qv_stream::account::default_device_name("");
  init.settings = std::move(settings);
  init.support = support::State::load(support::live_backend(executable ? *executable : fs::path()));
  auto ran = [&] {
    App app(std::move(init));
    if (app.first_run.complete) app.start_initial_jobs();
    return (*loop)->run(app);
  }();  // App goes first, then the support libraries' threads, the window and SDL, then the guard.
  // With the App's children and streams gone, every library thread is ending: join them
  // here rather than at exit, after the window and SDL.
  qv_stream::background::stop_all();
  if (!ran) return std::unexpected(std::move(ran.error()).context("event loop"));
  return (*loop)->window_failed() ? 1 : 0;
}

}  // namespace qv_launcher
