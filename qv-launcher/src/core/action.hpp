// qv_launcher::Action: the user commands one frame can return (at most one per
// frame). The variant's index is the command's number; App::apply carries each out.
// Plain values, moved from the frame to App::apply on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/i18n.hpp"
#include "core/library_types.hpp"
#include "core/remote_page_result.hpp"
#include "core/service_sharing_clicks.hpp"
#include "core/startup_types.hpp"
#include "qv/secret.hpp"
#include "qv_stream/account_browser.hpp"
#include "qv_stream/settings_schema.hpp"

namespace qv_launcher {

// The system permissions the launcher checks, in the order of their cards.
enum class Permission : std::uint8_t { ScreenRecording, Accessibility, LocalNetwork, Microphone };

namespace actions {
struct KickAll {};
struct DecideAllApprovals { ApprovalSnapshot snapshot; bool accept = false; };
struct DecideApproval { ApprovalSnapshot snapshot; std::string request_id; bool accept = false; };
struct ChooseSetupPurpose { SetupPurpose purpose = SetupPurpose::Connect; };
struct ShowSetupChooser {};
struct RefreshAll {};
struct SelectRemoteScope { std::optional<std::string> workspace; };  // none: the personal space
struct ShowComputers {};
struct ShowRemote {};
struct RefreshWorkspaces {};
struct RemoveCompanyAccess {};
struct StartTeamEnrollment { std::string authority; std::string email; std::string name; };
struct CancelTeamEnrollment {};
struct ShowHostSettings {};
struct OpenHostSettings {};
struct RefreshCompanyHostRegistration {};
struct ResetCompanyHostRegistration {};
struct StartCompanyHostEnrollment {
  std::string authority;
  std::string name;
  std::optional<std::pair<std::string, std::string>> employee;  // (workspace id, workspace name)
  std::optional<std::pair<std::string, qv::Secret>> registration;  // (company id, registration key)
};
struct CancelCompanyHostEnrollment {};
struct StartManagedHost {};
struct StopManagedHost {};
struct RegisterPersonalHost {};
struct StopPersonalHost {};
struct RefreshAccount {};
struct AbandonCompanyHostEnrollment {};
struct EmailSignIn {};
struct GuestSignIn {};
struct SubmitEmailStep {};
struct GoogleSignIn {};
struct ReopenSignInPage {};
struct SignOut {};
struct CancelSignIn {};
struct OpenUrl { std::string url; };
struct RequestPermission { Permission permission = Permission::ScreenRecording; };  // only the first two can be asked
struct OpenAccountBrowser {
  std::optional<std::string> workspace;
  qv_stream::account_browser::Destination destination = qv_stream::account_browser::Destination::Account;
  bool operator==(const OpenAccountBrowser&) const = default;
};
struct ShowSecurity {};
struct Launch { std::optional<Dial> dial; std::string name; };
struct Probe { std::string address; };
struct ApproveCertificate {};
struct RejectCertificate {};
struct RemoveConnection { std::string target; };
struct SupportPage { remote_page::Result clicks; };  // the Remote page's support cards
struct EditConnection { std::string target; };
struct SaveConsent {};        // the welcome page's Start
struct WithdrawMarketing {};  // the documents card's withdrawal
struct ChooseLanguage { i18n::Language language = i18n::Language::System; bool save = false; };
struct RefreshDiagnostics {};    // the permission checks, run again without prompting
struct SaveDiagnosticReport {};  // to the export dialog's path
struct RefreshAccess {};         // the Security page's access state, read again
struct ServiceSharing { service_sharing::Clicks clicks; };
struct SendDisconnect {};        // the disconnect confirmation dialog's answer
// A Settings row's change: `value` for `field` in the client file, the host file or both;
// `text_edit`: a committed text, whose unsaved edit goes once every file is written.
struct SaveSetting {
  const qv_stream::settings::SettingField* field = nullptr;
  std::string value;
  bool client = false;
  bool host = false;
  bool text_edit = false;
};
struct RefreshAudioOutputs {};
struct TestSpeaker {};  // with the saved audio preferences
struct SaveConnection { std::string target; std::string address; };  // a blank address: none
}  // namespace actions

using Action = std::variant<
    actions::KickAll, actions::DecideAllApprovals, actions::DecideApproval, actions::ChooseSetupPurpose,
    actions::ShowSetupChooser, actions::RefreshAll, actions::SelectRemoteScope, actions::ShowComputers,
    actions::ShowRemote, actions::RefreshWorkspaces, actions::RemoveCompanyAccess, actions::StartTeamEnrollment,
    actions::CancelTeamEnrollment, actions::ShowHostSettings, actions::OpenHostSettings,
    actions::RefreshCompanyHostRegistration, actions::ResetCompanyHostRegistration,
    actions::StartCompanyHostEnrollment, actions::CancelCompanyHostEnrollment, actions::StartManagedHost,
    actions::StopManagedHost, actions::RegisterPersonalHost, actions::StopPersonalHost, actions::RefreshAccount,
    actions::AbandonCompanyHostEnrollment, actions::EmailSignIn, actions::GuestSignIn, actions::SubmitEmailStep,
    actions::GoogleSignIn, actions::ReopenSignInPage, actions::SignOut, actions::CancelSignIn, actions::OpenUrl,
    actions::RequestPermission, actions::OpenAccountBrowser, actions::ShowSecurity, actions::Launch,
    actions::Probe, actions::ApproveCertificate, actions::RejectCertificate, actions::RemoveConnection,
    actions::SupportPage, actions::EditConnection, actions::SaveConnection, actions::SaveConsent,
    actions::WithdrawMarketing, actions::ChooseLanguage, actions::RefreshDiagnostics, actions::SaveDiagnosticReport,
    actions::RefreshAccess, actions::ServiceSharing, actions::SendDisconnect, actions::SaveSetting,
    actions::RefreshAudioOutputs, actions::TestSpeaker>;

inline constexpr std::size_t kActionCount = 55;
static_assert(std::variant_size_v<Action> == kActionCount, "one alternative per command");

// Commands that start a session, an enrollment or a host; refused while a
// sign-out could not remove saved access.
bool refused_while_signed_out_incomplete(const Action& action);

// Commands that act with the signed-in account's access or on its company: a sign-out
// drops those still waiting for their frame.
bool acts_for_account(const Action& action);

}  // namespace qv_launcher
