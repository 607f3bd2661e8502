#include "domain/settings_watch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fakes.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

void write(const std::filesystem::path& path, std::string_view text) { std::ofstream(path) << text; }

// One watch through a run of passes over real files: whether each pass reloads the
// settings and asks for a frame.
TEST(SettingsWatch, ReloadsOnceForEachOutsideChangeWhileAPageShows) {
  testsupport::TempDir dir;
  const auto client = dir / "launcher.conf";
  const auto host = dir / "host.conf";
  write(client, "display-name = a\n");
  struct Row {
    const char* what;
    std::chrono::milliseconds at;
    bool shown;
    std::function<void(settings::State&)> change;
    bool reloads;
  };
  const Row rows[] = {
      {"the page comes into view: what the frame loaded is noted", 0ms, true, nullptr, false},
      {"nothing changed", 500ms, true, nullptr, false},
      {"another program rewrites the client file", 700ms, true, [&](settings::State&) { write(client, "display-name = bb\n"); },
       false},  // not looked at before 500 ms have passed
      {"looked at again", 1000ms, true, nullptr, true},
      {"the host file appears", 1500ms, true, [&](settings::State&) { write(host, "port = 1\n"); }, true},
      {"replaced by a file of the same size", 2000ms, true,
       [&](settings::State&) {
         write(dir / "next.conf", "display-name = cc\n");
         std::filesystem::rename(dir / "next.conf", client);
       },
       true},
      {"changed while an edit is pending",
       2500ms, true,
       [&](settings::State& s) {
         s.page.edits[{"display-name", settings_view::SettingsTarget::Client}] = "typed";
         write(client, "display-name = ddd\n");
       },
       false},
      {"the edit is gone: the change is loaded", 3000ms, true,
       [](settings::State& s) { s.page.edits.clear(); }, true},
      {"the page is left", 3500ms, false, nullptr, false},
      {"changed while no page shows", 4000ms, false, [&](settings::State&) { std::filesystem::remove(host); }, false},
      {"shown again: the frame loaded it on entry", 4500ms, true, nullptr, false},
      {"the client file is removed", 5000ms, true, [&](settings::State&) { std::filesystem::remove(client); }, true},
  };
  Harness h;
  settings::State settings;
  settings.page = settings_view::SettingsState::empty({client, host}, {});
  settings_watch::State watch;
  const Instant t0 = h.clock.steady_now();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.change) r.change(settings);
    h.take_log();
    std::string status;
    Services services = h.services.bundle();
    Pass pass{services, status, t0 + r.at};
    settings_watch::step(watch, r.shown, settings, h.services.stores, pass);
    const auto log = h.take_log();
    EXPECT_EQ(std::ranges::count(log, "reload_settings_if_clean"), r.reloads ? 1 : 0);
    EXPECT_EQ(pass.redraw, r.reloads);
    if (r.shown) {
      EXPECT_EQ(settings_watch::next_check(watch), pass.now + settings_watch::kInterval - (r.at % 500ms));
    } else {
      EXPECT_FALSE(settings_watch::next_check(watch)) << "no page watches: the loop may sleep";
    }
  }
}

}  // namespace
}  // namespace qv_launcher
