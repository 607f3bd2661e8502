// The Security tab: who may reach this computer and who is connected. Account and
// computer access, the connection requests of the running host with approve and deny,
// its connected viewers with disconnect one or all, the policy it runs with, the
// permissions checks, the service-sharing panel and the saved access settings; and the
// "confirm_local_disconnect" dialog over the page. Names and ids come from the host or
// the viewers themselves and are drawn as plain text.
// Pure view; draw runs on the UI thread during a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/action.hpp"
#include "core/library_types.hpp"
#include "domain/security.hpp"
#include "qv_signal/login_account.hpp"
#include "qv_stream/host_actions.hpp"
#include "screens/diagnostics_page.hpp"
#include "screens/host_view.hpp"
#include "screens/security_policy.hpp"
#include "screens/service_sharing.hpp"

namespace qv_launcher::security_page {

struct Inputs {
  std::optional<std::string> email;      // the signed-in account's
  std::optional<std::string> directory;  // the configured directory address
  std::optional<std::string> selected_company;
  std::vector<qv_signal::login::AccountTeam> companies;
  bool browser_pending = false;  // an account-management page is being opened
  std::optional<std::string> browser_notice;
  std::optional<ApprovalSnapshot> approvals;
  std::optional<std::string> decision_notice;  // the last decision's outcome, English
  std::optional<qv_stream::host_actions::Snapshot> host;
  bool disconnect_waiting = false;  // a disconnect request waits for its receipt
  std::optional<std::string> disconnect_notice;
  security_view::RuntimePolicyView policy;
  std::uint64_t now_ms = 0;  // the wall clock
  std::span<const qv_stream::launcher::Row> computers;  // the computers list, for the identity cards
};

struct RequestRow {
  std::string id;
  std::string account;  // "Authenticated account ID: …"
  std::string access;   // requested_access
  std::string expiry;
  bool enabled = true;  // not expired
  bool operator==(const RequestRow&) const = default;
};

struct ViewerRow {
  std::string target_id;
  std::string name;  // plain text
  std::string account;
  std::string access;
  std::string connection;
  bool operator==(const ViewerRow&) const = default;
};

struct View {
  // Card 1
  std::string signed_in;
  std::optional<std::string> browser_notice;
  std::optional<actions::OpenAccountBrowser> manage_users;  // shown only with an Action
  bool sign_in_methods = false;
  bool account_rows_enabled = true;
  // Card 2: without `approvals` or without rows, `requests_note` stands alone.
  std::optional<ApprovalSnapshot> approvals;
  std::optional<std::string> decision_notice;
  std::optional<std::string> requests_note;
  std::vector<RequestRow> requests;
  // Card 3: `viewers_note` replaces the list when the host reports none.
  std::optional<std::string> viewers_note;
  std::vector<ViewerRow> viewers;
  bool viewers_listed = false;
  bool disconnect_enabled = false;
  bool disconnect_all_enabled = false;
  std::optional<std::string> disconnect_notice;
  // Card 5
  security_view::RuntimePolicyView policy;
  // The advanced section: one per computer
  std::vector<host_view::IdentityCard> identities;
  bool operator==(const View&) const = default;
};

struct Result {
  std::optional<Action> action;
  bool refresh_access = false;
  // Set when a disconnect button was pressed: the viewer's connection id, or none for all.
  std::optional<std::optional<std::string>> confirm_disconnect;
  diagnostics_page::Request diagnostics;
  service_sharing::Clicks sharing;
};

// A text from outside drawn as plain text: control and direction-changing characters
// and broken UTF-8 become U+FFFD, so a name cannot break lines or reorder what follows.
std::string plain_text(std::string_view text);

// The translated description of what a pending request asks for.
std::string requested_access(const qv_stream::host_approval::PendingInfo& request);

View view(const Inputs& in);

// Draws the page. The two sub-panels draw from their own views.
Result draw(const View& v, const diagnostics_page::View& diagnostics, diagnostics_view::State& diagnostics_state,
            const service_sharing::PanelView& sharing);

// ---- the "confirm_local_disconnect" dialog ----

struct DialogView {
  std::string message;  // one connection, or the count of viewers shown
};
DialogView dialog_view(const security::DisconnectConfirmation& pending);

struct DialogResult {
  bool confirm = false;
  bool cancel = false;
};
// Opens the dialog while `pending` is present and closes it when it goes away.
DialogResult draw_dialog(const std::optional<DialogView>& pending);

}  // namespace qv_launcher::security_page
