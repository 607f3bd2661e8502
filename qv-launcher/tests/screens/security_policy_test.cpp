/*
 * Checks how a running host's reported policy is set against the saved host settings. Each test
 * builds a snapshot, fixes the clock and the settings in a Fixture, and reads the resulting view:
 * whether a policy was reported, how old it is, and one row per setting. A value missing on either
 * side is never counted as a difference.
 */
#include "screens/security_policy.hpp"

#include <gtest/gtest.h>

#include "testsupport/manual_clock.hpp"

namespace sv = qv_launcher::security_view;
namespace st = qv_launcher::settings_view;
using qv_stream::host_actions::RuntimePolicy;
using qv_stream::host_actions::Snapshot;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kNowMs = 1'800'000'000'000;

struct Fixture {
  testsupport::ManualClock clock;
  st::SettingsState settings = st::SettingsState::empty({"/nonexistent/client.toml", "/nonexistent/host.toml"});
  Fixture() { clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs))); }
  sv::RuntimePolicyView view(std::optional<Snapshot> s) { return sv::runtime_policy_view(s, settings, clock); }
};

Snapshot reporting(RuntimePolicy policy, std::uint64_t updated_ms = kNowMs) {
  Snapshot s;
  s.pid = 4242;
  s.updated_ms = updated_ms;
  s.runtime_policy = policy;
  return s;
}

// A snapshot without a policy differs from no snapshot at all, and a default-constructed policy
// still counts as reported.
TEST(RunningPolicy, OnlyAReportedPolicyIsCompared) {
  Fixture f;
  EXPECT_EQ(f.view(std::nullopt).report, sv::PolicyReport::NoReport);
  EXPECT_EQ(f.view(Snapshot{.pid = 7}).report, sv::PolicyReport::NotReported);
  const auto v = f.view(reporting({}));
  EXPECT_EQ(v.report, sv::PolicyReport::Reported);
  EXPECT_EQ(v.pid, 4242u);
}

// Age is cut down to whole seconds, so 2900 ms gives 2. A report from the future, or a clock set
// before the epoch, gives 0 rather than a wrapped unsigned number.
TEST(RunningPolicy, TheAgeIsWholeSecondsAndNeverNegative) {
  struct Case {
    const char* what;
    std::uint64_t updated_ms;
    std::optional<std::chrono::system_clock::time_point> wall;
    std::uint64_t age;
  } cases[] = {
      {"2.9 s ago", kNowMs - 2900, {}, 2},
      {"3.0 s ago", kNowMs - 3000, {}, 3},
      {"just now", kNowMs, {}, 0},
      {"in the future", kNowMs + 60'000, {}, 0},
      {"a clock before the epoch", 5000, std::chrono::system_clock::time_point(-1s), 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.wall) f.clock.set_wall(*c.wall);
    EXPECT_EQ(f.view(reporting({}, c.updated_ms)).age_seconds, c.age) << c.what;
  }
}

TEST(RunningPolicy, RowsCompareTheHostWithTheSavedDefaults) {
  using Row = sv::PolicyRow;
  const RuntimePolicy all_on{true, true, true, true};
  const RuntimePolicy approval_only{.local_approval_required = true, .input_enabled = false,
                                    .clipboard_enabled = false, .audio_enabled = std::nullopt};
  // A row holds the label, the host's value, the saved value and whether they differ. The saved
  // no-input, no-audio keys are inverted: "no-input=Y" becomes a saved value of false. An empty
  // file means approval off and the rest on, so a host with everything on differs only in
  // approval.
  struct Case {
    const char* what;
    RuntimePolicy policy;
    std::string_view host_file;  // "-": the file could not be read
    std::array<Row, 4> rows;
  } cases[] = {
      {"an empty settings file", all_on, "",
       {Row{"Local approval required", true, false, true}, Row{"Keyboard and mouse", true, true, false},
        Row{"Clipboard", true, true, false}, Row{"Host audio", true, true, false}}},
      {"saved restrictions, one flag not reported", approval_only,
       "require-local-approval=Y\nno-input=Y\nno-audio=Y\n",
       {Row{"Local approval required", true, true, false}, Row{"Keyboard and mouse", false, false, false},
        Row{"Clipboard", false, true, true}, Row{"Host audio", std::nullopt, false, false}}},
      {"an unreadable settings file", all_on, "-",
       {Row{"Local approval required", true, std::nullopt, false}, Row{"Keyboard and mouse", true, std::nullopt, false},
        Row{"Clipboard", true, std::nullopt, false}, Row{"Host audio", true, std::nullopt, false}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.host_file == "-") {
      // The parsed content would turn input off, yet the saved column must stay empty: a recorded
      // read error outranks whatever settings are held.
      f.settings.host = qv_stream::settings::Conf::parse("no-input=Y\n");
      f.settings.read_errors[st::SettingsTarget::Host] = "Could not load host settings";
    } else {
      f.settings.host = qv_stream::settings::Conf::parse(c.host_file);
    }
    const auto v = f.view(reporting(c.policy));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(v.rows[i], c.rows[i]) << c.what << ", row " << i;
  }
}

}  // namespace
