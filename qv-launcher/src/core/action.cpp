#include "core/action.hpp"

#include <array>

namespace qv_launcher {

namespace {

constexpr std::array<std::string_view, kActionCount> kActionNames = {
    "KickAll", "DecideAllApprovals", "DecideApproval", "ChooseSetupPurpose", "ShowSetupChooser", "RefreshAll",
    "SelectRemoteScope", "ShowComputers", "ShowRemote", "RefreshWorkspaces", "RemoveCompanyAccess",
    "StartTeamEnrollment", "CancelTeamEnrollment", "ShowHostSettings", "OpenHostSettings",
    "RefreshCompanyHostRegistration", "ResetCompanyHostRegistration", "StartCompanyHostEnrollment",
    "CancelCompanyHostEnrollment", "StartManagedHost", "StopManagedHost", "RegisterPersonalHost",
    "StopPersonalHost", "RefreshAccount", "AbandonCompanyHostEnrollment", "EmailSignIn", "GuestSignIn",
    "SubmitEmailStep", "GoogleSignIn", "ReopenSignInPage", "SignOut", "CancelSignIn", "OpenUrl",
    "RequestPermission", "OpenAccountBrowser", "ShowSecurity", "Launch", "Probe", "ApproveCertificate",
    "RejectCertificate", "RemoveConnection", "SupportPage", "EditConnection", "SaveConnection",
    "SaveConsent", "WithdrawMarketing", "ChooseLanguage", "RefreshDiagnostics", "SaveDiagnosticReport",
    "RefreshAccess", "ServiceSharing", "SendDisconnect", "SaveSetting", "RefreshAudioOutputs", "TestSpeaker",
};
static_assert(kActionNames.size() == kActionCount, "name for each command");

}  // namespace

std::string_view action_name(const Action& action) { return kActionNames[action.index()]; }

bool refused_while_signed_out_incomplete(const Action& action) {
  return std::holds_alternative<actions::StartTeamEnrollment>(action) ||
         std::holds_alternative<actions::StartCompanyHostEnrollment>(action) ||
         std::holds_alternative<actions::StartManagedHost>(action) ||
         std::holds_alternative<actions::RegisterPersonalHost>(action) ||
         std::holds_alternative<actions::Launch>(action) || std::holds_alternative<actions::Probe>(action);
}

}  // namespace qv_launcher
