/*
 * Pins the exact words and decisions behind the account page: UTC dates, plan, access and role
 * names, the plan summary, the hand-off to company management in the browser, and website
 * addresses. Most tests walk a table and feed a row straight into the function under test, with
 * entitlements and teams built in place of a service's answer. The interface language is shared by
 * the whole process, so the fixture sets it before each test and the expected English holds
 * whatever ran earlier.
 */
#include "screens/account_plan.hpp"

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "core/i18n_test_helper.hpp"
#include "core/utc_text.hpp"
#include "qv_net/origins.hpp"

namespace av = qv_launcher::account_view;
using qv_signal::login::AccountEntitlements;
using qv_signal::login::AccountTeam;
using qv_signal::login::HostLimit;
using Destination = qv_stream::account_browser::Destination;

namespace {

// TheSummaryIsTranslated ends with Korean set; later tests still read English because SetUp runs
// before each of them. kept_ is constructed before SetUp and destroyed after the test body, so it
// spans the change of language.
class AccountPlan : public ::testing::Test {
 protected:
  void SetUp() override { qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::English); }
  const qv_launcher::i18n::testing::KeptLanguage kept_;
};

// Minutes round towards minus infinity, not towards zero: -1 ms lies in the minute that began at
// -60'000, hence 23:59 of the day before, and -60'001 lies one minute further back. Plain integer
// division would turn -1 into minute 0 and show 1970. The INT64 limits show that the parameter's
// extremes have a text too.
TEST_F(AccountPlan, DatesAreUtcMinutesRoundedDown) {
  struct Case {
    std::int64_t ms;
    std::string_view text;
  } cases[] = {
      {0, "1970-01-01 00:00 UTC"},
      {-1, "1969-12-31 23:59 UTC"},
      {59'999, "1970-01-01 00:00 UTC"},
      {60'000, "1970-01-01 00:01 UTC"},
      {-60'000, "1969-12-31 23:59 UTC"},
      {-60'001, "1969-12-31 23:58 UTC"},
      {1'767'605'459'000, "2026-01-05 09:30 UTC"},
      {1'709'251'140'000, "2024-02-29 23:59 UTC"},
      {-62'135'596'800'000, "0001-01-01 00:00 UTC"},
      // Past the 16-bit year: the date goes on, it does not wrap to a negative year.
      {971'890'963'140'000, "32767-12-31 23:59 UTC"},
      {971'890'963'200'000, "32768-01-01 00:00 UTC"},
      {INT64_MAX, "292278994-08-17 07:12 UTC"},
      {INT64_MIN, "-292275055-05-16 16:47 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv_launcher::utc_minute_text(c.ms), c.text) << c.ms;
}

// Plan and mode are matched by exact spelling, so "Free" and "Standard" with capitals are unknown
// and quoted back in parentheses. An empty plan drops the parentheses, an empty mode keeps them.
// In standard mode the label is the plan's name, beta puts its own words before it, and internal
// leaves the plan out.
TEST_F(AccountPlan, PlanAndAccessNames) {
  struct Case {
    std::string_view plan, mode, plan_name, access;
  } cases[] = {
      {"free", "standard", "Free", "Free"},
      {"plus", "standard", "Personal", "Personal"},
      {"team", "beta", "Team", "Beta access · Team"},
      {"enterprise", "internal", "Enterprise", "Internal testing"},
      {"", "standard", "Unknown plan", "Unknown plan"},
      {"Free", "Standard", "Unknown plan (Free)", "Access unavailable (Standard)"},
      {"pro", "", "Unknown plan (pro)", "Access unavailable ()"},
  };
  for (const auto& c : cases) {
    AccountEntitlements e{.plan = std::string(c.plan), .access_mode = std::string(c.mode)};
    EXPECT_EQ(av::plan_name(c.plan), c.plan_name) << c.plan;
    EXPECT_EQ(av::access_label(e), c.access) << c.plan << "/" << c.mode;
  }
}

// Plan and mode together decide which lines appear. In standard mode the personal and free plans
// have no members line unless the account is over its limit. A notice comes with an unknown plan
// or a mode other than standard, and the beta line comes with beta mode. A limit or date that was
// not sent gets words of its own, not a made-up number.
TEST_F(AccountPlan, ThePlanSummaryStatesOnlyWhatTheServiceSent) {
  const HostLimit three{HostLimit::State::Limited, 3}, no_cap{HostLimit::State::NoCap, 0}, unknown{};
  const auto ent = [](std::string plan, std::string mode, HostLimit hosts, std::uint64_t members, std::uint64_t used) {
    return AccountEntitlements{.plan = std::move(plan), .access_mode = std::move(mode), .host_limit = hosts,
                               .member_limit = members, .hosts_used = 2, .members_used = used};
  };
  const std::string unrecognised_plan =
      "This launcher does not recognise this plan; the server’s effective limits are shown below.";
  auto over = ent("plus", "standard", three, 1, 1);
  over.over_limit = true;
  auto beta = ent("free", "beta", {HostLimit::State::Limited, 5}, 10, 0);
  // Zero is a real moment and must show as 1970-01-01 00:00 UTC. The copy below resets the
  // optional instead, and that is what reads as a missing expiry.
  beta.expires_at = 0;
  auto beta_undated = beta;
  beta_undated.expires_at.reset();
  auto internal_team = ent("team", "internal", no_cap, 0, 3);
  // The flag decides, not the number: with it, member_limit 0 reads "3 named users · unlimited";
  // without it, 0 is a limit like any other and reads "0 / 0 named users".
  internal_team.member_unlimited = true;
  internal_team.pending_invites = 2;
  auto one_host = ent("team", "standard", no_cap, 1, 1);
  one_host.hosts_used = 1;
  struct Case {
    const char* what;
    AccountEntitlements e;
    // Given in the order plan, hosts, access, notice, members, beta. A field left off or written
    // {} is expected to be empty, so a line that appears where it should not also fails the row.
    av::AccountPresentation expected;
  } cases[] = {
      {"personal", ent("plus", "standard", three, 1, 1), {"Personal", "2 / 3 registered hosts"}},
      {"personal over its limit", over,
       {"Personal", "2 / 3 registered hosts", {}, {}, "1 / 1 named users · 0 pending"}},
      {"free", ent("free", "standard", three, 1, 1), {"Free", "2 / 3 registered hosts"}},
      {"team", ent("team", "standard", three, 5, 4), {"Team", "2 / 3 registered hosts", {}, {}, "4 / 5 named users · 0 pending"}},
      {"enterprise", ent("enterprise", "standard", three, 5, 4),
       {"Enterprise", "2 / 3 registered hosts", {}, {}, "4 / 5 named users · 0 pending"}},
      {"an unknown plan", ent("pro", "standard", three, 5, 4),
       {"Unknown plan (pro)", "2 / 3 registered hosts", {}, unrecognised_plan, "4 / 5 named users · 0 pending"}},
      {"an empty plan", ent("", "standard", three, 5, 4),
       {"Unknown plan", "2 / 3 registered hosts", {}, unrecognised_plan, "4 / 5 named users · 0 pending"}},
      {"beta", beta,
       {"Free", "2 / 5 registered hosts", "Beta access · Free", "Temporary beta limits: 5 hosts, 10 named users.",
        "0 / 10 named users · 0 pending", "Beta access expires 1970-01-01 00:00 UTC"}},
      {"beta without an expiry", beta_undated,
       {"Free", "2 / 5 registered hosts", "Beta access · Free", "Temporary beta limits: 5 hosts, 10 named users.",
        "0 / 10 named users · 0 pending", "Beta expiry unavailable"}},
      {"internal on free, singular", ent("free", "internal", {HostLimit::State::Limited, 1}, 1, 1),
       {"Free", "2 / 1 registered hosts", "Internal testing",
        "Underlying plan: Free (standard limit: 1 host, 1 named user). Testing exception: 1 host, 1 named user.",
        "1 / 1 named users · 0 pending"}},
      {"internal on team, no caps", internal_team,
       {"Team", "2 registered hosts", "Internal testing",
        "Underlying plan: Team. Assigned testing exception: no commercial per-device host cap, unlimited named users.",
        "3 named users · unlimited · 2 pending"}},
      {"an empty access mode, no host limit sent", ent("free", "", unknown, 0, 0),
       {"Free", "Host allowance unavailable", "Access unavailable ()",
        "The server returned an access mode this launcher does not recognise.", "0 / 0 named users · 0 pending"}},
      {"beta with no host limit sent, plural zero", ent("team", "beta", unknown, 0, 0),
       {"Team", "Host allowance unavailable", "Beta access · Team",
        "Temporary beta limits: host limit unavailable, 0 named users.", "0 / 0 named users · 0 pending",
        "Beta expiry unavailable"}},
      {"one registered host, no cap", one_host, {"Team", "1 registered host", {}, {}, "1 / 1 named users · 0 pending"}},
  };
  for (const auto& c : cases) {
    const auto got = av::account_presentation(c.e);
    EXPECT_EQ(got.plan_label, c.expected.plan_label) << c.what;
    EXPECT_EQ(got.host_line, c.expected.host_line) << c.what;
    EXPECT_EQ(got.access_line, c.expected.access_line) << c.what;
    EXPECT_EQ(got.notice, c.expected.notice) << c.what;
    EXPECT_EQ(got.members_line, c.expected.members_line) << c.what;
    EXPECT_EQ(got.beta_line, c.expected.beta_line) << c.what;
  }
}

TEST_F(AccountPlan, TheSummaryIsTranslated) {
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::Korean);
  const auto p = av::account_presentation({.plan = "team", .access_mode = "beta", .member_limit = 2});
  EXPECT_EQ(p.plan_label, qv_launcher::i18n::translate("Team"));
  // Comparing with translate alone would also pass if both sides were still English; this check
  // rules that out.
  EXPECT_NE(p.plan_label, "Team");
  EXPECT_NE(*p.beta_line, "Beta expiry unavailable");
}

// An action needs four things at once: the hosted directory, one of two exact page strings, an
// accepted form of workspace id, and a membership in that workspace as owner or admin. Each row
// that expects nothing breaks one of them.
TEST_F(AccountPlan, OnlyExactOwnersAndAdministratorsGetTheManagementHandOff) {
  const std::string hosted(qv_net::kHostedDirectory);
  // w1 appears twice, first as member and then as admin, so a search that stopped at the first
  // match would wrongly refuse it. w.5 has an owner and is still refused for the dot in its id.
  const std::vector<AccountTeam> teams = {{"w1", "One", "member"}, {"w1", "One", "admin"}, {"w2", "Two", "owner"},
                                          {"w3", "Three", "Admin"}, {"w4", "Four", "administrator"},
                                          {"w.5", "Five", "owner"}};
  struct Case {
    const char* what;
    std::string directory;
    std::string_view page, workspace;
    std::optional<Destination> expected;
  } cases[] = {
      {"admin in a later membership", hosted, "resources?view=members", "w1", Destination::Members},
      {"owner, computers", hosted, "resources?view=computers", "w2", Destination::Computers},
      {"Admin", hosted, "resources?view=members", "w3", {}},
      {"administrator", hosted, "resources?view=members", "w4", {}},
      {"not a member", hosted, "resources?view=members", "w9", {}},
      {"a leading slash", hosted, "/resources?view=members", "w2", {}},
      {"a trailing slash", hosted, "resources?view=members/", "w2", {}},
      {"another page", hosted, "company", "w2", {}},
      {"a dotted workspace id", hosted, "resources?view=members", "w.5", {}},
      {"another directory", "wss://directory.invalid", "resources?view=members", "w2", {}},
  };
  for (const auto& c : cases) {
    const auto action = av::company_management_action(c.directory, c.page, c.workspace, teams);
    if (!c.expected) {
      EXPECT_FALSE(action) << c.what;
      continue;
    }
    ASSERT_TRUE(action) << c.what;
    const auto* open = std::get_if<qv_launcher::actions::OpenAccountBrowser>(&*action);
    ASSERT_TRUE(open) << c.what;
    EXPECT_EQ(open->workspace, std::string(c.workspace)) << c.what;
    EXPECT_EQ(open->destination, *c.expected) << c.what;
  }

  // The word shown and the right to manage both go by the exact role text: "Owner" with a capital
  // is as unknown as an empty role and manages nothing.
  struct Role {
    std::string_view role, word;
    bool manages;
  } roles[] = {{"owner", "Owner", true},     {"admin", "Administrator", true},   {"member", "Member", false},
               {"Admin", "Role unavailable", false}, {"Owner", "Role unavailable", false}, {"", "Role unavailable", false}};
  for (const auto& r : roles) {
    EXPECT_EQ(av::role_word(r.role), r.word) << r.role;
    EXPECT_EQ(av::manages_company(r.role), r.manages) << r.role;
  }
}

// A path starts with a single slash; the accepted rows hold letters, digits, slashes, hyphens and
// underscores. Anything else listed is refused with one fixed message, not repaired or escaped.
TEST_F(AccountPlan, SiteAddressesTakeOnlyPlainPaths) {
  const std::string hosted(qv_net::kHostedDirectory);
  // value_or turns a failure into the text "error", so an unexpected refusal fails the comparison
  // instead of reading a value that is not there.
  EXPECT_EQ(av::trusted_site_url(hosted, "/pricing").value_or("error"), "https://quorvel.example/pricing");
  EXPECT_EQ(av::trusted_site_url(hosted, "/").value_or("error"), "https://quorvel.example/");
  EXPECT_EQ(av::trusted_site_url(hosted, "/a-b/c_d/E9").value_or("error"), "https://quorvel.example/a-b/c_d/E9");
  for (std::string_view bad : {"", "pricing", "//evil.example/x", "/pricing?x=1", "/pricing#top", "/pricing.html",
                               "/../admin", "/a%2fb", "/a b", "/a\\b", "/a@b"}) {
    const auto url = av::trusted_site_url(hosted, bad);
    ASSERT_FALSE(url) << bad;
    EXPECT_EQ(url.error().to_string(), "Invalid Quorvel website path") << bad;
  }
  // The path is good here, so the failure comes from working out the site for this directory, and
  // its own message must come through.
  const auto no_origin = av::trusted_site_url("not a directory", "/pricing");
  ASSERT_FALSE(no_origin);
  EXPECT_NE(no_origin.error().to_string(), "Invalid Quorvel website path") << "the origin's own failure";
}

}  // namespace
