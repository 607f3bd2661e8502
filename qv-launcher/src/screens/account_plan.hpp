// The texts of the Account page's plan and company cards and the web destinations
// they offer: the plan and access names, the plan summary lines, role words, the
// company management hand-off and addresses on the service's website.
// Pure functions; texts come back translated into the thread's language unless a
// comment says otherwise. UI thread (the language is per thread).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/action.hpp"
#include "qv/error.hpp"
#include "qv_signal/login_account.hpp"

namespace qv_launcher::account_view {

std::string plan_name(std::string_view plan);
std::string access_label(const qv_signal::login::AccountEntitlements& entitlements);

struct AccountPresentation {
  std::string plan_label;
  std::string host_line;
  std::optional<std::string> access_line;
  // The two fixed notices stay in English here: the card translates what it draws.
  std::optional<std::string> notice;
  std::optional<std::string> members_line;
  std::optional<std::string> beta_line;
  bool operator==(const AccountPresentation&) const = default;
};
AccountPresentation account_presentation(const qv_signal::login::AccountEntitlements& entitlements);

// "Owner", "Administrator", "Member" or "Role unavailable", in English.
std::string_view role_word(std::string_view role);
// Only these two exact words manage a company; "Admin" does not.
bool manages_company(std::string_view role);

// The hand-off to a company's members or computers page, offered only to its owners
// and administrators and only for the hosted service's directory.
std::optional<Action> company_management_action(std::string_view directory, std::string_view page,
                                                std::string_view workspace,
                                                std::span<const qv_signal::login::AccountTeam> memberships);

// The website's origin for `directory` followed by `path` (letters, digits, '/', '-'
// and '_' only, starting with one '/'); "Invalid Quorvel website path" otherwise.
qv::Result<std::string> trusted_site_url(std::string_view directory, std::string_view path);

}  // namespace qv_launcher::account_view
