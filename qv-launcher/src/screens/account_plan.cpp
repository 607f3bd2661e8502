/*
 * Turns an account's entitlements into display lines and decides which web destinations may be
 * offered for a company. The plan half is layered: plan_name words the plan, access_label wraps it
 * with the access mode, and account_presentation uses both and adds limits, usage and expiry. The
 * web half refuses first and builds last: a role, page, directory or path that fails its check
 * yields no action or an error, never a partial result. Nothing is kept between calls.
 */
#include "screens/account_plan.hpp"

#include <algorithm>
#include <cstdio>

#include "core/i18n.hpp"
#include "core/utc_text.hpp"
#include "qv_signal/login.hpp"
#include "qv_stream/account_browser.hpp"

namespace qv_launcher::account_view {

namespace {

using qv_signal::login::AccountEntitlements;
using qv_signal::login::HostLimit;
using i18n::format_text;
using i18n::translate;

// The English ending for a count: 1 gives "", and 0 or 2 gives "s".
std::string_view plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// Must list the same words plan_name translates; a plan added to only one of them would be named
// yet reported as unrecognised, or the reverse.
bool known_plan(std::string_view plan) {
  return plan == "free" || plan == "plus" || plan == "team" || plan == "enterprise";
}

}  // namespace

std::string plan_name(std::string_view plan) {
  if (plan.empty()) return translate("Unknown plan");
  if (plan == "free") return translate("Free");
  if (plan == "plus") return translate("Personal");
  if (plan == "team") return translate("Team");
  if (plan == "enterprise") return translate("Enterprise");
  return format_text("Unknown plan ({other})", {{"other", plan}});
}

// An unrecognised mode is shown with the server's own word, and "internal" leaves the plan out.
std::string access_label(const AccountEntitlements& e) {
  if (e.access_mode == "internal") return translate("Internal testing");
  if (e.access_mode == "standard") return plan_name(e.plan);
  if (e.access_mode == "beta") {
    const std::string plan = plan_name(e.plan);
    return format_text("Beta access · {}", {{"0", plan}});
  }
  return format_text("Access unavailable ({other})", {{"other", e.access_mode}});
}

AccountPresentation account_presentation(const AccountEntitlements& e) {
  // The limit's text is made whatever the state is, but only the Limited branches may show it: in
  // the other states the number is no cap.
  const std::string host_limit = std::to_string(e.host_limit.limit);
  const std::string member_limit = std::to_string(e.member_limit);
  const std::string hosts_used = std::to_string(e.hosts_used);
  const std::string members_used = std::to_string(e.members_used);
  const std::string pending = std::to_string(e.pending_invites);

  std::string hosts_short;
  // This wording is for the allowance quoted in the beta and internal notices. A limit of 3 hosts
  // and 1 named user gives "3 hosts, 1 named user".
  switch (e.host_limit.state) {
    case HostLimit::State::Unknown: hosts_short = translate("host limit unavailable"); break;
    case HostLimit::State::NoCap: hosts_short = translate("no commercial per-device host cap"); break;
    case HostLimit::State::Limited:
      hosts_short = format_text("{limit} host{}", {{"limit", host_limit}, {"0", plural(e.host_limit.limit)}});
      break;
  }
  const std::string users_short = e.member_unlimited ? translate("unlimited named users")
                                                     : format_text("{} named user{}", {{"0", member_limit},
                                                                                       {"1", plural(e.member_limit)}});
  const std::string allowance = hosts_short + ", " + users_short;

  AccountPresentation p;
  p.plan_label = plan_name(e.plan);
  if (e.access_mode == "beta") {
    p.notice = format_text("Temporary beta limits: {allowance}.", {{"allowance", allowance}});
  } else if (e.access_mode == "internal" && e.plan == "free") {
    // This branch has to come before the general internal one, which would also match. The
    // standard limit in the sentence is fixed text; only the allowance comes from the
    // entitlements.
    p.notice = format_text(
        "Underlying plan: Free (standard limit: 1 host, 1 named user). Testing exception: {allowance}.",
        {{"allowance", allowance}});
  } else if (e.access_mode == "internal") {
    p.notice = format_text("Underlying plan: {underlying}. Assigned testing exception: {allowance}.",
                           {{"underlying", p.plan_label}, {"allowance", allowance}});
  } else if (e.access_mode == "standard") {
    if (!known_plan(e.plan))
      p.notice = "This launcher does not recognise this plan; the server’s effective limits are shown below.";
  } else {
    p.notice = "The server returned an access mode this launcher does not recognise.";
  }
  // In standard mode access_label would return the plan name again, which plan_label already
  // holds, so the line stays absent.
  if (e.access_mode != "standard") p.access_line = access_label(e);

  switch (e.host_limit.state) {
    case HostLimit::State::Limited:
      p.host_line = format_text("{} / {limit} registered hosts", {{"0", hosts_used}, {"limit", host_limit}});
      break;
    case HostLimit::State::NoCap:
      p.host_line = format_text("{} registered host{}", {{"0", hosts_used}, {"1", plural(e.hosts_used)}});
      break;
    case HostLimit::State::Unknown: p.host_line = translate("Host allowance unavailable"); break;
  }

  // Free and plus accounts in standard mode don't get the named-user line unless over_limit is
  // set, when the figures help explain it: 3 used, limit 1 and 2 pending reads "3 / 1 named users
  // · 2 pending". An unrecognised plan gets the line too.
  const bool small_plan = e.access_mode == "standard" && (e.plan == "free" || e.plan == "plus");
  if (!small_plan || e.over_limit) {
    p.members_line = e.member_unlimited
                         ? format_text("{} named users · unlimited · {} pending", {{"0", members_used}, {"1", pending}})
                         : format_text("{} / {} named users · {} pending",
                                       {{"0", members_used}, {"1", member_limit}, {"2", pending}});
  }
  // Expiry is read for beta only; a missing date is stated rather than dropped.
  if (e.access_mode == "beta") {
    if (e.expires_at) {
      const std::string date = utc_minute_text(*e.expires_at);
      p.beta_line = format_text("Beta access expires {}", {{"0", date}});
    } else {
      p.beta_line = translate("Beta expiry unavailable");
    }
  }
  return p;
}

// Matching is exact, so an empty or differently capitalised role falls to the last line. The views
// point at literals and stay valid.
std::string_view role_word(std::string_view role) {
  if (role == "owner") return "Owner";
  if (role == "admin") return "Administrator";
  if (role == "member") return "Member";
  return "Role unavailable";
}

bool manages_company(std::string_view role) { return role == "owner" || role == "admin"; }

std::optional<Action> company_management_action(std::string_view directory, std::string_view page,
                                                std::string_view workspace,
                                                std::span<const qv_signal::login::AccountTeam> memberships) {
  namespace browser = qv_stream::account_browser;
  // Any membership of that id may carry the rights, not only the first listed.
  bool rights = false;
  for (const auto& m : memberships) rights = rights || (m.id == workspace && manages_company(m.role));
  if (!rights) return std::nullopt;
  browser::Destination destination;
  // The page must match in full, query included; another string gives no action even to an owner.
  if (page == "resources?view=computers") destination = browser::Destination::Computers;
  else if (page == "resources?view=members") destination = browser::Destination::Members;
  else return std::nullopt;
  // The directory is only checked here, not put into the action; the workspace id is both checked
  // and passed on.
  if (!browser::validate_directory(directory) || !browser::valid_workspace(workspace)) return std::nullopt;
  return actions::OpenAccountBrowser{.workspace = std::string(workspace), .destination = destination};
}

qv::Result<std::string> trusted_site_url(std::string_view directory, std::string_view path) {
  // Spelled-out ASCII ranges don't depend on the locale, and bytes of non-ASCII characters match
  // none of them.
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
           c == '_';
  };
  // Only these bytes, so no query, fragment, dot segment, escape or space can ride along.
  if (path.empty() || path[0] != '/' || path.starts_with("//") || !std::ranges::all_of(path, allowed))
    return qv::fail("Invalid Quorvel website path");
  // Reached only with an acceptable path, so a bad path reports its own error whatever the
  // directory is. A directory without an origin passes on that call's error.
  auto origin = qv_signal::login::trusted_web_origin(directory);
  if (!origin) return std::unexpected(origin.error());
  // The path brings the separating '/', which the check above guarantees.
  return *origin + std::string(path);
}

}  // namespace qv_launcher::account_view
