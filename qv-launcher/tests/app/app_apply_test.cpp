/*
 * Runs launcher actions one at a time through App::apply on a Harness full of fakes, then compares
 * the calls the fakes logged, in order, and the App state that remains. Most actions are rows of a
 * table that share one test body: a row prepares the state, builds the action and names the
 * expected log and checks. Separate tests follow for what a single row can't express: the refusal
 * of certain actions while a sign-out is incomplete, the command channel of an email sign-in, and
 * the full reset done by sign-out. The interface language is shared by the whole process, so the
 * table body sets it before each row and puts it back afterwards.
 */
#include "app/app.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "action_name.hpp"
#include "core/i18n.hpp"
#include "core/language_pref.hpp"
#include "english_text.hpp"
#include "fakes.hpp"
#include "qv_stream/configdir.hpp"

namespace qv_launcher {
namespace {

using testing::Harness;
using testing::Log;
namespace a = actions;

// One Action, what App looked like before, and what must follow.
struct ApplyCase {
  // Becomes the last part of the test's name through name_of, so it may hold only letters, digits
  // and underscores and must be unique within its instantiation; GoogleTest rejects other names.
  std::string name;
  // A factory instead of a stored Action: the table is built before any Harness exists, while the
  // action is made only at the moment it is applied.
  std::function<Action()> action;
  // May be null when the Harness's starting state is enough. Calls it causes are not part of the
  // expected log, because the log is emptied after it has run.
  std::function<void(Harness&)> before;
  Log calls;  // Services, window and loop calls, in order
  // May be null when the calls say everything. It runs after the log has been compared, so a wrong
  // log and a wrong state are both reported for the same row.
  std::function<void(App&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ApplyCase. Without it a failing row would be printed as raw bytes instead of by its name.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own: each row builds its own Harness in the test body, so rows can't
// influence each other through App. Only the process-wide language needs resetting.
class ApplyTable : public ::testing::TestWithParam<ApplyCase> {};

// The steps are ordered: fix the language, build the Harness, prepare the state, empty the log,
// apply, compare. An ASSERT inside a check lambda returns from that lambda only, so the language
// is still put back at the end.
TEST_P(ApplyTable, CarriesOutTheAction) {
  const ApplyCase& c = GetParam();
  // English is set as the resolved language because several rows compare rendered text, and a
  // System preference is what the failed language save expects to find unchanged.
  i18n::set_preference(i18n::Language::System);
  i18n::set_resolved(i18n::Language::English);
  Harness h;
  if (c.before) c.before(h);
  // Throws away whatever building the Harness and preparing the row have logged, so the comparison
  // below sees only the calls of the action itself.
  h.take_log();
  h->apply(c.action());
  // The whole log is compared, so an unexpected extra call or a changed order fails just as a
  // missing call does. An empty expected log therefore states that the action calls nothing.
  EXPECT_EQ(h.take_log(), c.calls);
  if (c.check) c.check(*h);
  // Rows that choose Japanese or Korean change these globals. Putting them back keeps later tests
  // in the same process, which compare English text, independent of the order in which they run.
  i18n::set_preference(i18n::Language::System);
  i18n::set_resolved(i18n::Language::English);
}

// Passed as the last argument of each instantiation; without it GoogleTest would number the rows,
// and inserting one would rename those after it.
std::string name_of(const ::testing::TestParamInfo<ApplyCase>& info) { return info.param.name; }

// The saved connections file of the Harness's profile.
std::string connections_file() { return qv_stream::configdir::file("connections").value().string(); }

// ---- navigation and setup ----
INSTANTIATE_TEST_SUITE_P(
    Navigation, ApplyTable,
    ::testing::Values(
        ApplyCase{"ShowComputers", [] { return Action(a::ShowComputers{}); }, nullptr, {},
             [](App& app) { EXPECT_EQ(app.tab, Tab::Computers); }},
        ApplyCase{"ShowRemote", [] { return Action(a::ShowRemote{}); }, [](Harness& h) { h->tab = Tab::Account; }, {},
             [](App& app) { EXPECT_EQ(app.tab, Tab::Remote); }},
        ApplyCase{"ShowHostSettings", [] { return Action(a::ShowHostSettings{}); },
             [](Harness& h) { h->settings.search = "port"; }, {},
             [](App& app) {
               // Show differs from Open in the next row: it changes tab and section only. The
               // search text "port" survives and nothing is reloaded, which the empty log
               // confirms.
               EXPECT_EQ(app.tab, Tab::Settings);
               EXPECT_EQ(app.settings.section, settings::Section::Host);
               EXPECT_EQ(app.settings.search, "port");
             }},
        ApplyCase{"OpenHostSettings", [] { return Action(a::OpenHostSettings{}); },
             [](Harness& h) { h->settings.search = "port"; }, {"reload_settings_if_clean"},
             [](App& app) {
               // Opening the host settings, unlike showing them, also empties the search and asks
               // for a reload of the settings if they are clean. The search "port" was set
               // beforehand so that clearing it is visible.
               EXPECT_EQ(app.tab, Tab::Settings);
               EXPECT_EQ(app.settings.section, settings::Section::Host);
               EXPECT_EQ(app.settings.search, "");
             }},
        ApplyCase{"ShowSecurity", [] { return Action(a::ShowSecurity{}); },
             [](Harness& h) { h->security.service_sharing_refreshed_at = h.clock.steady_now(); },
             {"invalidate_service_sharing"},
             [](App& app) {
               // The refresh time was set to the current clock value before the action, so an
               // empty value here can only come from the action. Arriving on the page thus makes
               // the earlier readback count as out of date.
               EXPECT_EQ(app.tab, Tab::Security);
               EXPECT_FALSE(app.security.service_sharing_refreshed_at);
             }},
        ApplyCase{"ShowSetupChooser", [] { return Action(a::ShowSetupChooser{}); }, nullptr, {},
             [](App& app) { EXPECT_EQ(app.setup_purpose, SetupPurpose::Ask); }},
        ApplyCase{"AbandonFromComputersRemembersTheTab", [] { return Action(a::AbandonCompanyHostEnrollment{}); },
             [](Harness& h) {
               // The starting tab matters: Computers is stored in return_tab before the switch to
               // Account. The next row starts from Settings and expects no return tab at all. The
               // armed rule is there to show that abandoning drops it.
               h->tab = Tab::Computers;
               h->hosting.auto_host = hosting::AutoHostRule{.armed = true, .mode = hosting::AutoHostMode::Default};
             },
             {"abandon_company_host_enrollment"},
             [](App& app) {
               EXPECT_EQ(app.tab, Tab::Account);
               EXPECT_EQ(app.return_tab, Tab::Computers);
               EXPECT_FALSE(app.hosting.auto_host);
             }},
        ApplyCase{"AbandonFromSettingsRemembersNothing", [] { return Action(a::AbandonCompanyHostEnrollment{}); },
             [](Harness& h) { h->tab = Tab::Settings; }, {"abandon_company_host_enrollment"},
             [](App& app) {
               // The user still ends on Account, but return_tab stays empty: the tab the action
               // came from is not remembered in every case, so code that uses return_tab has to
               // handle nullopt.
               EXPECT_EQ(app.tab, Tab::Account);
               EXPECT_EQ(app.return_tab, std::nullopt);
             }},
        ApplyCase{"ShareOnAFreshProfile", [] { return Action(a::ChooseSetupPurpose{SetupPurpose::Share}); },
             [](Harness& h) {
               // The fake reports true for the directory initialization, and the client settings
               // and the host registration are then read again. The Connect row below leaves the
               // fake's result alone, and there the log ends after the initialization call.
               h->setup_purpose = SetupPurpose::Ask;
               h.services.stores.init_client_result = true;
             },
             {"initialize_fresh_client_directory", "reload_client_settings", "refresh_company_host_registration"},
             [](App& app) {
               // The purpose decides where the user lands: Share goes to the Host section of
               // Settings, Connect goes to Account.
               EXPECT_EQ(app.setup_purpose, SetupPurpose::Share);
               EXPECT_EQ(app.tab, Tab::Settings);
               EXPECT_EQ(app.settings.section, settings::Section::Host);
             }},
        ApplyCase{"ConnectWithExistingSettings", [] { return Action(a::ChooseSetupPurpose{SetupPurpose::Connect}); },
             [](Harness& h) { h->setup_purpose = SetupPurpose::Ask; }, {"initialize_fresh_client_directory"},
             [](App& app) {
               EXPECT_EQ(app.setup_purpose, SetupPurpose::Connect);
               EXPECT_EQ(app.tab, Tab::Account);
             }},
        ApplyCase{"SetupFailureChangesNothing", [] { return Action(a::ChooseSetupPurpose{SetupPurpose::Share}); },
             [](Harness& h) {
               // The purpose starts as Ask so that a premature change to Share would show. The
               // initialization has to succeed before the purpose, the tab or the settings may
               // move.
               h->setup_purpose = SetupPurpose::Ask;
               h.services.stores.init_client_result = qv::fail("config: Permission denied");
             },
             {"initialize_fresh_client_directory"},
             [](App& app) {
               // After the failed first call nothing else is logged, the chooser is still asking
               // and the tab is still the one the Harness started on. Only the status changes, to
               // a fixed lead-in followed by the error text.
               EXPECT_EQ(app.setup_purpose, SetupPurpose::Ask);
               EXPECT_EQ(app.tab, Tab::Remote);
               EXPECT_EQ(i18n::english(app.status), "Could not initialize the Quorvel directory: config: Permission denied");
             }}),
    name_of);

// ---- refreshes ----
INSTANTIATE_TEST_SUITE_P(
    Refreshes, ApplyTable,
    ::testing::Values(
        ApplyCase{"RefreshAll", [] { return Action(a::RefreshAll{}); },
             [](Harness& h) {
               // Both flags record earlier automatic sign-in attempts and are set here so that the
               // refresh has something to clear. A refresh asked for by the user clears them along
               // with asking for the workspaces.
               h->team.login_found_nothing = true;
               h->team.login_fallback_tried = true;
             },
             {"reconcile_directory_sync", "refresh", "refresh_profile", "refresh_company_host_registration",
              "refresh_team_workspaces"},
             [](App& app) {
               EXPECT_FALSE(app.team.login_found_nothing);
               EXPECT_FALSE(app.team.login_fallback_tried);
             }},
        ApplyCase{"RefreshAllWhileCompanySignInExpired", [] { return Action(a::RefreshAll{}); },
             [](Harness& h) {
               // With a company sign-in required, the refresh still covers the directory, profile
               // and host registration but leaves out the workspaces. The login flag then stays
               // set, so clearing it goes together with the workspace refresh.
               h->team.sign_in_required = true;
               h->team.login_found_nothing = true;
             },
             {"reconcile_directory_sync", "refresh", "refresh_profile", "refresh_company_host_registration"},
             [](App& app) { EXPECT_TRUE(app.team.login_found_nothing); }},
        ApplyCase{"RefreshAccount", [] { return Action(a::RefreshAccount{}); },
             [](Harness& h) { h->team.login_fallback_tried = true; },
             {"reconcile_directory_sync", "refresh_profile", "refresh_team_workspaces"},
             [](App& app) { EXPECT_FALSE(app.team.login_fallback_tried); }},
        ApplyCase{"RefreshAccountWhileCompanySignInExpired", [] { return Action(a::RefreshAccount{}); },
             [](Harness& h) { h->team.sign_in_required = true; }, {"reconcile_directory_sync", "refresh_profile"},
             nullptr},
        ApplyCase{"RefreshWorkspaces", [] { return Action(a::RefreshWorkspaces{}); },
             [](Harness& h) { h->team.sign_in_required = true; }, {"refresh_team_workspaces"},
             [](App& app) { EXPECT_FALSE(app.team.sign_in_required); }},
        ApplyCase{"RefreshWorkspacesAfterIncompleteSignOutDoesNothing", [] { return Action(a::RefreshWorkspaces{}); },
             [](Harness& h) {
               // This state overrides the row above: there RefreshWorkspaces clears
               // sign_in_required and makes its call, here it does neither.
               h->account.sign_out_incomplete = "Sign-out incomplete.";
               h->team.sign_in_required = true;
             },
             {},
             [](App& app) {
               // The status stays empty as well. This differs from the actions covered by the
               // Refusal tests, which write the sign-out text to the status; here the action just
               // has no effect.
               EXPECT_TRUE(app.team.sign_in_required);
               EXPECT_EQ(app.status, "");
             }},
        ApplyCase{"SelectRemoteScope", [] { return Action(a::SelectRemoteScope{"w1"}); },
             [](Harness& h) { h->team.select_first_workspace = true; },
             {"reconcile_directory_sync", "refresh_team_hosts w1"},
             [](App& app) {
               // An explicit choice cancels the wish to select the first workspace automatically,
               // so a list that arrives later has no reason to replace "w1". The hosts are
               // requested for that same workspace; the personal scope in the next row requests
               // none.
               EXPECT_FALSE(app.team.select_first_workspace);
               EXPECT_EQ(app.team.selected_workspace, "w1");
             }},
        ApplyCase{"SelectPersonalScope", [] { return Action(a::SelectRemoteScope{}); },
             [](Harness& h) { h->team.selected_workspace = "w1"; }, {"reconcile_directory_sync"},
             [](App& app) { EXPECT_FALSE(app.team.selected_workspace); }},
        ApplyCase{"RefreshCompanyHostRegistration", [] { return Action(a::RefreshCompanyHostRegistration{}); }, nullptr,
             {"refresh_company_host_registration"}, nullptr},
        ApplyCase{"ResetCompanyHostRegistration", [] { return Action(a::ResetCompanyHostRegistration{}); }, nullptr,
             {"reset_company_host_registration"}, nullptr},
        ApplyCase{"OpenAccountBrowser",
             [] { return Action(a::OpenAccountBrowser{"w2", qv_stream::account_browser::Destination::Members}); },
             nullptr, {"start_account_browser members w2"}, nullptr}),
    name_of);

// ---- hosts and approvals ----
INSTANTIATE_TEST_SUITE_P(
    Hosts, ApplyTable,
    ::testing::Values(
        ApplyCase{"KickAll", [] { return Action(a::KickAll{}); }, nullptr, {"request_kick_all"},
             [](App& app) { EXPECT_EQ(app.settings.page.notice, "Kick All requested for the active local host."); }},
        ApplyCase{"KickAllUnavailable", [] { return Action(a::KickAll{}); },
             [](Harness& h) { h.services.stores.kick_all_result = qv::fail("no fresh host action channel"); },
             {"request_kick_all"},
             [](App& app) {
               // The reason given by the store is appended to the fixed text, so the failed
               // request is explained in the same notice that would have reported success.
               EXPECT_EQ(testing::english(app.settings.page.notice), "Kick All unavailable: no fresh host action channel");
             }},
        ApplyCase{"AcceptAll", [] { return Action(a::DecideAllApprovals{{}, true}); },
             [](Harness& h) { h.services.stores.decide_all_result = 3; }, {"decide_all accept"},
             [](App& app) {
               // The 3 in the notice is the number returned by decide_all, not a count App made
               // itself: the fake returned 3 although no waiting requests were set up.
               EXPECT_EQ(testing::english(app.settings.page.notice), "Accept All requested for 3 waiting connection(s).");
             }},
        ApplyCase{"RejectAllUnavailable", [] { return Action(a::DecideAllApprovals{{}, false}); },
             [](Harness& h) { h.services.stores.decide_all_result = qv::fail("no live host"); }, {"decide_all reject"},
             [](App& app) { EXPECT_EQ(testing::english(app.settings.page.notice), "Reject All unavailable: no live host"); }},
        ApplyCase{"DecideOne", [] { return Action(a::DecideApproval{{}, "r1", true}); },
             [](Harness& h) { h->security.service_sharing_refreshed_at = h.clock.steady_now(); },
             {"decide_selected r1 accept", "invalidate_service_sharing"},
             [](App& app) {
               // The notice claims only that the decision was sent, since the host has yet to act
               // on it. The refresh time is cleared so that the sharing state is read again; the
               // next row shows the same invalidation call when sending fails.
               EXPECT_EQ(app.security.service_sharing_notice,
                         "Decision sent for this request. Waiting for the host to refresh.");
               EXPECT_FALSE(app.security.service_sharing_refreshed_at);
             }},
        ApplyCase{"DecideOneNotSent", [] { return Action(a::DecideApproval{{}, "r1", false}); },
             [](Harness& h) { h.services.stores.decide_selected_result = qv::fail("the request changed"); },
             {"decide_selected r1 reject", "invalidate_service_sharing"},
             [](App& app) { EXPECT_EQ(i18n::english(app.security.service_sharing_notice), "Decision was not sent: the request changed"); }},
        ApplyCase{"StartManagedHost", [] { return Action(a::StartManagedHost{}); }, nullptr, {"start_managed_host"}, nullptr},
        ApplyCase{"StopManagedHost", [] { return Action(a::StopManagedHost{}); }, nullptr, {"stop_managed_host"},
             [](App& app) { EXPECT_TRUE(app.hosting.autostart_stopped); }},
        ApplyCase{"RegisterPersonalHost", [] { return Action(a::RegisterPersonalHost{}); }, nullptr,
             {"register_personal_host"}, nullptr},
        ApplyCase{"StopPersonalHost", [] { return Action(a::StopPersonalHost{}); }, nullptr, {"stop_personal_host"},
             [](App& app) { EXPECT_TRUE(app.hosting.autostart_stopped); }},
        ApplyCase{"StartCompanyHostEnrollment",
             [] { return Action(a::StartCompanyHostEnrollment{"https://company.quorvel.example", "desk", {}, {}}); },
             [](Harness& h) { h->hosting.auto_host = hosting::AutoHostRule{.armed = true, .mode = hosting::AutoHostMode::CompanyOrPersonalHost}; },
             {"start_company_host_enrollment https://company.quorvel.example desk"},
             [](App& app) { EXPECT_FALSE(app.hosting.auto_host); }},
        ApplyCase{"CancelCompanyHostEnrollment", [] { return Action(a::CancelCompanyHostEnrollment{}); }, nullptr,
             {"cancel_company_host_enrollment"}, nullptr},
        ApplyCase{"StartTeamEnrollmentEndsTheSignInAndTheCompanyHostEnrollment",
             [] { return Action(a::StartTeamEnrollment{"https://c.example", "me@c.example", "desk"}); },
             [](Harness& h) {
               // Both a pending sign-in and an armed auto-host rule are set because a team
               // enrollment takes the place of both. The log shows the company host enrollment
               // being abandoned before the new enrollment starts.
               h->sign_in.pending = true;
               h->hosting.auto_host = hosting::AutoHostRule{.armed = true};
             },
             {"abandon_company_host_enrollment", "start_team_enrollment https://c.example me@c.example desk"},
             [](App& app) {
               // Ending the sign-in also moves its generation from 0 to 1. Code that compares
               // generations depends on this step, so clearing the pending flag alone would not be
               // enough.
               EXPECT_FALSE(app.sign_in.pending);
               EXPECT_EQ(app.sign_in.generation, 1u);
               EXPECT_FALSE(app.hosting.auto_host);
             }},
        ApplyCase{"CancelTeamEnrollment", [] { return Action(a::CancelTeamEnrollment{}); }, nullptr,
             {"cancel_team_enrollment"}, nullptr},
        ApplyCase{"RequestScreenRecording",
             [] { return Action(a::RequestPermission{Permission::ScreenRecording}); }, nullptr,
             {"screen_capture_permitted", "refresh_diagnostics"}, nullptr},
        ApplyCase{"RequestAccessibility", [] { return Action(a::RequestPermission{Permission::Accessibility}); }, nullptr,
             {"accessibility_trusted prompt", "refresh_diagnostics"}, nullptr},
        ApplyCase{"RequestPermissionNotAsked", [] { return Action(a::RequestPermission{Permission::Microphone}); }, nullptr,
             {"refresh_diagnostics"}, nullptr},
        ApplyCase{"RefreshDiagnostics", [] { return Action(a::RefreshDiagnostics{}); }, nullptr, {"refresh_diagnostics"},
             nullptr},
        ApplyCase{"SaveDiagnosticReport", [] { return Action(a::SaveDiagnosticReport{}); }, nullptr,
             {"save_diagnostic_report"}, nullptr}),
    name_of);

// ---- the Security page ----
INSTANTIATE_TEST_SUITE_P(
    Security, ApplyTable,
    ::testing::Values(
        ApplyCase{"RefreshAccess", [] { return Action(a::RefreshAccess{}); },
             [](Harness& h) { h->host_poll.read_at = h.clock.steady_now(); },
             {"reload_settings_if_clean", "invalidate_service_sharing"},
             [](App& app) { EXPECT_FALSE(app.host_poll.read_at); }},
        ApplyCase{"SendDisconnect", [] { return Action(a::SendDisconnect{}); },
             [](Harness& h) {
               // The target comes from the confirmation the user was shown, not from the action,
               // which carries nothing. That is why "viewer-1" appears in the expected call.
               h->security.confirm_disconnect =
                   security::DisconnectConfirmation{qv_stream::host_actions::Snapshot{}, std::string("viewer-1")};
             },
             {"request_disconnect 0 viewer-1"},
             [](App& app) {
               // The confirmation is used up by sending, and a disconnect in progress takes its
               // place. The next row applies the same action with no confirmation and expects
               // neither a call nor a disconnect.
               EXPECT_FALSE(app.security.confirm_disconnect);
               EXPECT_TRUE(app.security.disconnect);
             }},
        ApplyCase{"SendDisconnectWithoutAConfirmation", [] { return Action(a::SendDisconnect{}); }, nullptr, {},
             [](App& app) { EXPECT_FALSE(app.security.disconnect); }},
        ApplyCase{"ServiceSharingRefresh", [] { return Action(a::ServiceSharing{{.refresh = true}}); }, nullptr,
             {"local_sharing_status", "start_service_readback status"},
             [](App& app) { EXPECT_TRUE(app.security.sharing.admission); }}),
    name_of);

// ---- connections and certificates ----
INSTANTIATE_TEST_SUITE_P(
    Connections, ApplyTable,
    ::testing::Values(
        ApplyCase{"Launch", [] { return Action(a::Launch{{}, "desk"}); }, nullptr, {"launch desk"}, nullptr},
        ApplyCase{"Probe", [] { return Action(a::Probe{"10.0.0.5:7000"}); }, nullptr, {"probe 10.0.0.5:7000"}, nullptr},
        ApplyCase{"ApproveTakesThePendingCertificate", [] { return Action(a::ApproveCertificate{}); },
             [](Harness& h) {
               h->directory.unapproved = Unapproved{"10.0.0.5:7000", std::string(64, 'a'), true};
               h->direct_connect.address = "10.0.0.5";
             },
             {"approve 10.0.0.5:7000"},
             [](App& app) {
               // Approving clears both the pending certificate and the typed address, so the same
               // certificate can't be approved twice; the row with nothing pending shows that a
               // second approval would make no call.
               EXPECT_FALSE(app.directory.unapproved);
               EXPECT_EQ(app.direct_connect.address, "");
             }},
        ApplyCase{"ApproveNotSavedKeepsTheTypedAddress", [] { return Action(a::ApproveCertificate{}); },
             [](Harness& h) {
               // Same start as the successful row, except that the fake answers false. The
               // difference between the two rows is therefore only what App does with the answer.
               h->directory.unapproved = Unapproved{"10.0.0.5:7000", std::string(64, 'a'), true};
               h->direct_connect.address = "10.0.0.5";
               h.services.directory.approve_result = false;
             },
             {"approve 10.0.0.5:7000"},
             [](App& app) {
               EXPECT_EQ(app.direct_connect.address, "10.0.0.5");
               EXPECT_TRUE(app.directory.failure_shown) << "a list that comes later leaves the refusal shown";
             }},
        ApplyCase{"ApproveWithNothingPending", [] { return Action(a::ApproveCertificate{}); }, nullptr, {}, nullptr},
        ApplyCase{"RejectWithNothingPending", [] { return Action(a::RejectCertificate{}); }, nullptr, {},
             [](App& app) { EXPECT_EQ(app.status, "Certificate not approved; nothing was added"); }},
        ApplyCase{"RejectDropsThePendingCertificate", [] { return Action(a::RejectCertificate{}); },
             [](Harness& h) { h->directory.unapproved = Unapproved{"10.0.0.5:7000", std::string(64, 'a'), true}; }, {},
             [](App& app) { EXPECT_FALSE(app.directory.unapproved); }},
        ApplyCase{"RemoveConnectionWritten", [] { return Action(a::RemoveConnection{"desk"}); }, nullptr,
             {"remove_connection desk"}, [](App& app) { EXPECT_EQ(i18n::english(app.status), "Removed desk"); }},
        // Nothing matched, so nothing was written: no "Removed" claim.
        ApplyCase{"RemoveConnectionNothingMatched", [] { return Action(a::RemoveConnection{"desk"}); },
             [](Harness& h) {
               // A false result means the store worked but found no such connection. The status
               // gets a recognizable text first, because only then can the check tell "left alone"
               // from "emptied".
               h.services.stores.remove_connection_result = false;
               h->status = "before";
             },
             {"remove_connection desk"}, [](App& app) { EXPECT_EQ(app.status, "before"); }},
        // The file the user knows is named, not the temporary the write went through.
        ApplyCase{"RemoveConnectionWriteFailed", [] { return Action(a::RemoveConnection{"desk"}); },
             [](Harness& h) {
               // The path is worked out inside the lambda, because it depends on the Harness's
               // profile, which does not exist yet when the table is built.
               h.services.stores.remove_connection_result =
                   qv::fail_errno(ENOSPC, "write " + connections_file() + ".tmp-7-00ff");
             },
             {"remove_connection desk"},
             [](App& app) {
               // The error text starts with "write" and ends in ".tmp-7-00ff"; the status carries
               // neither. It is made up of the connection's name, the real file's path and the
               // system's wording for ENOSPC.
               EXPECT_EQ(i18n::english(app.status),
                         "Could not remove desk: " + connections_file() + ": No space left on device");
             }},
        ApplyCase{"EditConnection", [] { return Action(a::EditConnection{"lab-host"}); },
             [](Harness& h) { h.services.stores.saved_connection_address = "10.0.0.8:7000"; },
             {"connection_address lab-host"},
             [](App& app) {
               // An ASSERT because the next lines read through the optional. It leaves only this
               // lambda, so the shared test body still restores the language.
               ASSERT_TRUE(app.directory.connection_editor);
               EXPECT_EQ(app.directory.connection_editor->name, "lab-host");
               // The address is the stored one the fake returned for "lab-host". The action
               // carries only the name, so the editor can't be filled without that lookup.
               EXPECT_EQ(app.directory.connection_editor->address, "10.0.0.8:7000");
             }},
        ApplyCase{"SaveConnection", [] { return Action(a::SaveConnection{"lab-host", " 10.0.0.9:7000"}); },
             [](Harness& h) { h.services.stores.save_connection_result = std::optional<std::string>("lab"); },
             {"save_connection_address lab-host [ 10.0.0.9:7000]"},
             [](App& app) { EXPECT_EQ(i18n::english(app.status), "Saved lab"); }},
        ApplyCase{"SaveConnectionRemovedMeanwhile", [] { return Action(a::SaveConnection{"gone", "1.2.3.4:5"}); },
             [](Harness& h) { h->status = "Removed gone"; }, {"save_connection_address gone [1.2.3.4:5]"},
             [](App& app) { EXPECT_EQ(app.status, "Removed gone"); }},
        // The editor opens again over what was typed and says there why, naming the file;
        // the page's status line behind it is left as it was.
        ApplyCase{"SaveConnectionNotWrittenKeepsWhatWasTyped",
             [] { return Action(a::SaveConnection{"lab-host", " 10.0.0.9:7000"}); },
             [](Harness& h) {
               // An earlier success text is placed in the status so the check can tell that the
               // failure did not touch it.
               h->status = "Saved lab";
               // The error is built in layers: the failed write of a temporary file, a context in
               // front of it, and the real file attached as a ConnectionsFile value. App can take
               // the path from that value and need not parse the message.
               h.services.stores.save_connection_result = std::unexpected(
                   qv::fail_errno(ENOSPC, "write /p/.connections.tmp-7")
                       .error()
                       .context("save connections")
                       .with(computers::ConnectionsFile{"/p/connections"}));
             },
             {"save_connection_address lab-host [ 10.0.0.9:7000]"},
             [](App& app) {
               EXPECT_EQ(app.status, "Saved lab");
               ASSERT_TRUE(app.directory.connection_editor);
               EXPECT_EQ(app.directory.connection_editor->name, "lab-host");
               // The leading space is still there: what was typed comes back unchanged. The log
               // shows the same space inside the brackets, so App hands the text to the store
               // without trimming it.
               EXPECT_EQ(app.directory.connection_editor->address, " 10.0.0.9:7000");
               // The template and the path are kept apart in the notice, with {path} still
               // unfilled. ENOSPC selects the sentence about a full disk, and the path is the
               // attached one, not the temporary named in the message.
               EXPECT_EQ(app.directory.connection_editor->notice,
                         (directory::FileRefusal{
                             "There is no space left on the disk for the saved connections file: {path}",
                             "/p/connections"}));
             }}),
    name_of);

// ---- the review receipt, the interface language and the Settings page ----
INSTANTIATE_TEST_SUITE_P(
    ConsentAndLanguage, ApplyTable,
    ::testing::Values(
        ApplyCase{"SaveConsent", [] { return Action(a::SaveConsent{}); },
             [](Harness& h) {
               // Settings is chosen as the starting tab so that the move to Remote is visible. In
               // the failing row below the same start shows that the tab stays where it was.
               h->first_run.complete = false;
               h->tab = Tab::Settings;
             },
             {"save_consent en"},
             [](App& app) {
               EXPECT_TRUE(app.first_run.complete);
               EXPECT_EQ(app.tab, Tab::Remote);
               // Saving the consent also leaves automatic hosting stopped, so finishing the first
               // run does not by itself begin to share this computer.
               EXPECT_TRUE(app.hosting.autostart_stopped);
             }},
        ApplyCase{"SaveConsentFailed", [] { return Action(a::SaveConsent{}); },
             [](Harness& h) {
               h->first_run.complete = false;
               h->tab = Tab::Settings;
               h.services.stores.consent_result = qv::fail("both required reviews must be selected");
             },
             {"save_consent en"},
             [](App& app) {
               // A failed save keeps the first run open and puts the reason in first_run.error.
               // The tab and autostart_stopped stay untouched too, so the success steps must all
               // come after the save has returned.
               EXPECT_FALSE(app.first_run.complete);
               EXPECT_EQ(app.first_run.error, "both required reviews must be selected");
               EXPECT_EQ(app.tab, Tab::Settings);
               EXPECT_FALSE(app.hosting.autostart_stopped);
             }},
        ApplyCase{"WithdrawMarketing", [] { return Action(a::WithdrawMarketing{}); },
             [](Harness& h) { h->first_run.error = "earlier failure"; }, {"withdraw_marketing en"},
             [](App& app) { EXPECT_FALSE(app.first_run.error); }},
        ApplyCase{"WithdrawMarketingFailed", [] { return Action(a::WithdrawMarketing{}); },
             [](Harness& h) { h.services.stores.consent_result = qv::fail("review receipt is missing or invalid"); },
             {"withdraw_marketing en"},
             [](App& app) { EXPECT_EQ(app.first_run.error, "review receipt is missing or invalid"); }},
        ApplyCase{"ChooseLanguageSaved", [] { return Action(a::ChooseLanguage{i18n::Language::Japanese, true}); },
             [](Harness& h) { h->settings.page.notice = "an older notice"; }, {"save_language ja"},
             [](App& app) {
               // The preference and the language in use both change after the save, and the older
               // notice is cleared. With the action's second field false, as in the Korean row
               // further down, the language is used without any save_language call.
               EXPECT_EQ(i18n::preference(), i18n::Language::Japanese);
               EXPECT_EQ(i18n::resolved(), i18n::Language::Japanese);
               EXPECT_FALSE(app.settings.page.notice);
             }},
        // A folder where the file belongs: the notice names the file and why, not a retry.
        ApplyCase{"ChooseLanguageNotSaved", [] { return Action(a::ChooseLanguage{i18n::Language::Japanese, true}); },
             [](Harness& h) {
               // The path is computed here, when the Harness exists. The simulated failure is a
               // rename onto a directory, and its message names a temporary file next to the real
               // one.
               h.services.stores.save_language_result =
                   qv::fail_errno(EISDIR, "rename " + i18n::language_file().string() + ".tmp-1-2");
             },
             {"save_language ja"},
             [](App& app) {
               // The preference is still the System value set at the start of the test body, so a
               // language that could not be saved is not adopted. The notice turns EISDIR into
               // "not a regular file" and leaves out the temporary's suffix.
               EXPECT_EQ(i18n::preference(), i18n::Language::System);
               EXPECT_EQ(testing::english(app.settings.page.notice),
                         "Could not save the display language: " + i18n::language_file().string() +
                             ": not a regular file");
             }},
        ApplyCase{"SaveSetting",
             [] {
               // The field is a pointer into the static table of client fields, so it stays valid
               // after the lambda returns. The expected call reads its key from the same first
               // entry, which keeps the row correct if the table is reordered.
               return Action(a::SaveSetting{.field = &qv_stream::settings::client_fields::F.front(),
                                            .value = "x",
                                            .client = true,
                                            .host = true});
             },
             nullptr,
             {"save_setting " + std::string(qv_stream::settings::client_fields::F.front().key) + " [x] client host"},
             nullptr},
        ApplyCase{"RefreshAudioOutputs", [] { return Action(a::RefreshAudioOutputs{}); }, nullptr,
             {"refresh_audio_outputs"}, nullptr},
        ApplyCase{"TestSpeakerWithTheSavedPreferences", [] { return Action(a::TestSpeaker{}); },
             [](Harness& h) { h->settings.page.audio.preferences = qv_stream::audio_out::OutputPreferences{"", 40}; },
             {"test_speaker 40"}, nullptr},
        ApplyCase{"TestSpeakerWithoutValidPreferences", [] { return Action(a::TestSpeaker{}); }, nullptr, {}, nullptr},
        // The welcome page's choice lasts for this run only.
        ApplyCase{"ChooseLanguageOnTheWelcomePage", [] { return Action(a::ChooseLanguage{i18n::Language::Korean, false}); },
             nullptr, {}, [](App&) { EXPECT_EQ(i18n::resolved(), i18n::Language::Korean); }}),
    name_of);

// ---- browser ----
INSTANTIATE_TEST_SUITE_P(
    Browser, ApplyTable,
    ::testing::Values(
        ApplyCase{"OpenUrlHttps", [] { return Action(a::OpenUrl{"https://quorvel.example/en/download"}); }, nullptr,
             {"open_browser https://quorvel.example/en/download"}, [](App& app) { EXPECT_EQ(app.status, ""); }},
        ApplyCase{"OpenUrlSettingsPane",
             [] { return Action(a::OpenUrl{"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}); },
             nullptr, {"open_browser x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
             nullptr},
        ApplyCase{"OpenUrlPlainHttpRefused", [] { return Action(a::OpenUrl{"http://quorvel.example"}); }, nullptr, {},
             [](App& app) { EXPECT_EQ(i18n::english(app.status), "Could not open the browser: only https addresses can be opened"); }},
        ApplyCase{"OpenUrlOptionRefused", [] { return Action(a::OpenUrl{"--help"}); }, nullptr, {},
             [](App& app) { EXPECT_EQ(i18n::english(app.status), "Could not open the browser: only https addresses can be opened"); }},
        ApplyCase{"OpenUrlStartFails", [] { return Action(a::OpenUrl{"https://quorvel.example"}); },
             [](Harness& h) { h.services.account.open_browser_result = qv::fail("start /usr/bin/xdg-open: No such file"); },
             {"open_browser https://quorvel.example"},
             [](App& app) { EXPECT_EQ(i18n::english(app.status), "Could not open the browser: start /usr/bin/xdg-open: No such file"); }},
        ApplyCase{"ReopenGoogleSignInPage", [] { return Action(a::ReopenSignInPage{}); },
             [](Harness& h) {
               // The address to open is taken from the sign-in state; the action has none. The
               // google flag makes the status name Google.
               h->sign_in.page = sign_in::Page{"https://account.quorvel.example/device?code=1"};
               h->sign_in.google = true;
             },
             {"open_browser https://account.quorvel.example/device?code=1"},
             [](App& app) { EXPECT_EQ(app.status, "Opening Google sign-in in your browser…"); }},
        ApplyCase{"ReopenSignInPageFails", [] { return Action(a::ReopenSignInPage{}); },
             [](Harness& h) {
               // The cause "no opener" does not reach the user here; the status is a fixed
               // sentence asking to try again. OpenUrl does the opposite in the rows above and
               // appends the error to its text.
               h->sign_in.page = sign_in::Page{"https://account.quorvel.example/device"};
               h.services.account.open_browser_result = qv::fail("no opener");
             },
             {"open_browser https://account.quorvel.example/device"},
             [](App& app) { EXPECT_EQ(app.status, "Could not start the sign-in page. Try opening it again."); }},
        ApplyCase{"ReopenWithoutPageDoesNothing", [] { return Action(a::ReopenSignInPage{}); }, nullptr, {},
             [](App& app) { EXPECT_EQ(app.status, ""); }}),
    name_of);

// ---- company access ----
INSTANTIATE_TEST_SUITE_P(
    CompanyAccess, ApplyTable,
    ::testing::Values(
        ApplyCase{"RemoveCompanyAccess", [] { return Action(a::RemoveCompanyAccess{}); },
             [](Harness& h) {
               // Fills each part of the company state that the checks later expect to be gone,
               // including a request for hosts that is still under way. Left empty, those checks
               // would pass without the action doing anything.
               h->team.workspaces = {Workspace{.id = "w1", .name = "Acme"}};
               h->team.selected_workspace = "w1";
               h->team.data = team::Data::Loaded;
               h->team.hosts = {TeamHost{.id = "h1", .name = "desk"}};
               testing::company_request(h->team, company_refresh::Ask::Hosts);
             },
             {"stop_support_viewers team_sign_out", "abandon_company_host_enrollment", "team_logout", "cleanup_sessions false"},
             [](App& app) {
               // By this point the viewers were stopped and the enrollment abandoned before the
               // logout, and the sessions were cleaned up after it. The cleanup argument is false
               // here, while a full sign-out passes true.
               EXPECT_EQ(team::notice(app.team), "Company access removed from this device");
               EXPECT_EQ(app.team.data, team::Data::None);
               // No company is registered any more, so there is nothing to sign in to again: the
               // data is None and no sign-in is required. The failed removal below ends with
               // Loading and a required sign-in instead.
               EXPECT_FALSE(app.team.sign_in_required);
               EXPECT_TRUE(app.team.workspaces.empty());
               EXPECT_TRUE(app.team.hosts.empty());
               EXPECT_FALSE(app.team.selected_workspace);
               EXPECT_TRUE(app.hosting.autostart_stopped);
               EXPECT_FALSE(team::refreshing(app.team)) << "the hosts asked for are of no company now";
             }},
        ApplyCase{"RemoveCompanyAccessFails", [] { return Action(a::RemoveCompanyAccess{}); },
             [](Harness& h) {
               // The context goes in front of the cause, so this error reads "remove
               // managed-viewer.json: Permission denied" in the notice checked below.
               h.services.stores.team_logout_result =
                   std::unexpected(qv::Error("Permission denied").context("remove managed-viewer.json"));
             },
             {"stop_support_viewers team_sign_out", "abandon_company_host_enrollment", "team_logout"},
             [](App& app) {
               EXPECT_EQ(testing::english(team::notice(app.team)),
                         "Could not remove company registration: remove managed-viewer.json: Permission denied");
               // The viewers and the enrollment are already stopped when the logout fails, and App
               // does not go on to cleanup_sessions. The state asks for a new company sign-in
               // instead of claiming that the registration is gone.
               EXPECT_EQ(app.team.data, team::Data::Loading);
               EXPECT_TRUE(app.team.sign_in_required);
             }}),
    name_of);

// ---- the refusal while a sign-out is incomplete ----

template <std::size_t... I>
std::vector<Action> every_action(std::index_sequence<I...>) {
  // Each alternative of Action is built in place by its index with no arguments, so every action
  // type must be default-constructible. The fold keeps the order, so the element at position i
  // holds alternative i.
  std::vector<Action> all;
  (all.emplace_back(std::in_place_index<I>), ...);
  return all;
}

// The numbers are positions in the Action variant. Inserting, removing or moving an alternative
// shifts them, and this list must then be updated; the action's name in the failure output tells
// which entry moved.
TEST(Refusal, OnlySessionEnrollmentAndHostStartsAreRefused) {
  const std::vector<std::size_t> refused = {11, 17, 19, 21, 36, 37};
  for (Action& action : every_action(std::make_index_sequence<kActionCount>())) {
    // Both directions are tested: an action that is wrongly refused fails just like one that is
    // wrongly let through, so a new action type is covered as soon as kActionCount includes it.
    const bool expected = std::find(refused.begin(), refused.end(), action.index()) != refused.end();
    EXPECT_EQ(refused_while_signed_out_incomplete(action), expected) << testing::action_name(action);
  }
}

// Applies each refused action to a fresh Harness, since state changed by one action would hide
// what the next one does. The default-constructed actions are enough here, because a refusal must
// come before their contents are used.
TEST(Refusal, RefusedActionsOnlyShowTheSignOutText) {
  const std::string text =
      "Sign-out incomplete. Saved access could not be removed; retry sign-out before starting a new session: "
      "Personal: Permission denied";
  for (Action& action : every_action(std::make_index_sequence<kActionCount>())) {
    // The choice is made by the same function that the test above pins to a fixed list, so this
    // loop can't quietly become empty without that test failing.
    if (!refused_while_signed_out_incomplete(action)) continue;
    Harness h;
    h->account.sign_out_incomplete = text;
    // The armed rule and the pending sign-in below are what the two enrollment actions drop when
    // they are allowed to run. They make it visible if the refusal comes too late, after part of
    // the action has been carried out.
    h->hosting.auto_host = hosting::AutoHostRule{.armed = true, .mode = hosting::AutoHostMode::Default};
    h->sign_in.pending = true;
    h.take_log();
    h->apply(std::move(action));
    // An empty log means that no service was reached, while the status line shows the stored
    // sign-out text unchanged.
    EXPECT_EQ(h.take_log(), Log{});
    EXPECT_EQ(h->status, text);
    EXPECT_TRUE(h->hosting.auto_host);     // StartCompanyHostEnrollment did not disarm
    EXPECT_TRUE(h->sign_in.pending);  // StartTeamEnrollment did not cancel the sign-in
  }
}

// A user with an incomplete sign-out must still be able to stop hosting, look around and retry.
// This runs those actions on one Harness, in sequence, so the log covers all of them.
TEST(Refusal, StopsSignOutAndNavigationStillWork) {
  Harness h;
  h->account.sign_out_incomplete = "Sign-out incomplete.";
  h->apply(a::StopManagedHost{});
  h->apply(a::StopPersonalHost{});
  h->apply(a::ShowComputers{});
  EXPECT_EQ(h->tab, Tab::Computers);
  h->apply(a::SignOut{});
  const Log log = h.take_log();
  // The two stops are the first entries because they were applied first; ShowComputers logs
  // nothing. The credential removal is searched for instead, since sign-out makes other calls
  // before it.
  EXPECT_EQ(log[0], "stop_managed_host");
  EXPECT_EQ(log[1], "stop_personal_host");
  EXPECT_NE(std::find(log.begin(), log.end(), "forget_local_credentials"), log.end());
  // Both removals succeeded this time: the refusal ends.
  EXPECT_FALSE(h->account.sign_out_incomplete);
}

// ---- sign-in ----

// A sign-in job that opened its command channel.
struct SignInProbe {
  // The receiving end stays with the test, so it can read what App sent without running a real
  // sign-in job.
  qv::Receiver<account_effects::EmailCommand> commands;
};

// Replaces the sign-in service by a hook that creates the channel, gives App the sender and keeps
// the receiver in the probe. The hook refers to the probe by reference, so the probe must live as
// long as sign_in can be called.
void open_commands(Harness& h, SignInProbe& probe) {
  h.services.stores.configured = "wss://quorvel.example/v1/registry";
  h.services.account.on_sign_in = [&probe](sign_in::State& state) {
    auto ch = qv::make_channel<account_effects::EmailCommand>();
    // Sets what App sees once a job has begun. The sender must be in the state by the time the
    // hook returns, because EmailSignIn sends the address within the same apply call.
    state.pending = true;
    state.email_login.commands = ch.tx;
    probe.commands = std::move(ch.rx);
  };
}

TEST(EmailSignIn, SendsATrimmedValidAddress) {
  Harness h;
  SignInProbe probe;
  open_commands(h, probe);
  EnrollmentCancellation cancel;
  // Copies of the cancellation share one state: App gets a copy, and the local one reports the
  // cancel afterwards.
  h->team.enrollment_cancel = cancel;
  h->sign_in.email_login.email = "  me@example.com \n";
  h->apply(a::EmailSignIn{});
  EXPECT_TRUE(cancel.check());  // the Team enrollment was abandoned first
  EXPECT_EQ(h.take_log(), (Log{"abandon_company_host_enrollment", "sign_in"}));
  // Does not wait. The command has to be in the channel already, because apply both starts the
  // sign-in and sends the address before it returns.
  auto sent = probe.commands.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(std::get<account_effects::EmailCommand::Address>(sent->v).email, "me@example.com");
}

// The sign-in itself starts, as the log shows, but text with nothing before the @ is not sent as
// an address. The guest flag also stays off, because this is an ordinary email sign-in.
TEST(EmailSignIn, AddressStartingWithAtStartsButSendsNothing) {
  Harness h;
  SignInProbe probe;
  open_commands(h, probe);
  h->sign_in.email_login.email = "@example.com";
  h->apply(a::EmailSignIn{});
  EXPECT_EQ(h.take_log(), (Log{"abandon_company_host_enrollment", "sign_in"}));
  EXPECT_FALSE(probe.commands.try_recv());
  EXPECT_FALSE(h->sign_in.email_login.awaiting_guest_address);
}

// An invalid address does not stop a guest sign-in from starting. The user is taken to the Account
// tab and the state records that an address is still needed. The logged argument "company" sets
// this apart from the plain email sign-in.
TEST(EmailSignIn, GuestWithInvalidAddressWaitsForOne) {
  Harness h;
  SignInProbe probe;
  open_commands(h, probe);
  h->sign_in.email_login.email = "not-an-address";
  h->apply(a::GuestSignIn{});
  EXPECT_EQ(h.take_log(), (Log{"abandon_company_host_enrollment", "sign_in company"}));
  EXPECT_EQ(h->tab, Tab::Account);
  EXPECT_TRUE(h->sign_in.email_login.awaiting_guest_address);
}

// Submits each step with every input filled in, so the step alone decides which command is sent. A
// channel is put straight into the state, and no sign-in job is involved.
TEST(EmailSignIn, SubmitStepSendsWhatTheStepAsksFor) {
  using Step = account_effects::EmailStep;
  using Cmd = account_effects::EmailCommand;
  struct Row {
    Step step;
    std::optional<std::size_t> command;  // index of the EmailCommand alternative, none: nothing sent
  };
  // Preparing expects nothing to be sent. The last two rows share command index 2 and differ only
  // in the accepted value checked at the end of the loop.
  const std::vector<Row> rows = {
      {{Step::Preparing{}}, std::nullopt},
      {{Step::EnterEmail{}}, 0},
      {{Step::EnterCode{}}, 1},
      {{Step::AcceptTerms{"t", "p"}}, 2},
      {{Step::Completing{}}, 2},
  };
  for (const Row& row : rows) {
    // A new Harness and channel for each row, since submitting changes the submitted flag and the
    // notice, which would carry over into the next row.
    Harness h;
    auto ch = qv::make_channel<Cmd>();
    h->sign_in.email_login.commands = ch.tx;
    h->sign_in.email_login.step = row.step;
    h->sign_in.email_login.email = " me@example.com ";
    h->sign_in.email_login.code = " 123456 ";
    // Set for each step, although only one of them may turn it into an acceptance; the check at
    // the end of the loop relies on this.
    h->sign_in.email_login.choice = true;
    h->sign_in.notice = "old notice";
    h->apply(a::SubmitEmailStep{});
    auto sent = ch.rx.try_recv();
    // Must be an ASSERT: the lines below read both optionals, and a mismatch would leave one of
    // them empty. The step's kind in the message tells which row failed.
    ASSERT_EQ(sent.has_value(), row.command.has_value()) << row.step.kind();
    if (!sent) {
      // With nothing sent, the step must not count as submitted, and the notice the user was
      // reading stays in place.
      EXPECT_FALSE(h->sign_in.email_login.submitted);
      EXPECT_EQ(h->sign_in.notice, "old notice");
      continue;
    }
    EXPECT_EQ(sent->v.index(), *row.command);
    // Once a command is out, the step is marked as submitted and the old notice goes, because it
    // belonged to the attempt before.
    EXPECT_TRUE(h->sign_in.email_login.submitted);
    EXPECT_FALSE(h->sign_in.notice);
    if (const auto* addr = std::get_if<Cmd::Address>(&sent->v)) { EXPECT_EQ(addr->email, "me@example.com"); }
    if (const auto* code = std::get_if<Cmd::Code>(&sent->v)) { EXPECT_EQ(code->code, "123456"); }
    // The choice was true for every row, yet accepted is expected only for the step whose kind is
    // 3. The other step that sends Complete must therefore send false whatever the choice says.
    if (const auto* done = std::get_if<Cmd::Complete>(&sent->v)) { EXPECT_EQ(done->accepted, row.step.kind() == 3); }
  }
}

// EnterCode sends a command in the table above. Without a sender the same step must leave
// submitted false, or the page would wait for a reply to something that was never sent.
TEST(EmailSignIn, SubmitWithoutCommandChannelDoesNothing) {
  Harness h;
  h->sign_in.email_login.step = {account_effects::EmailStep::EnterCode{}};
  h->apply(a::SubmitEmailStep{});
  EXPECT_FALSE(h->sign_in.email_login.submitted);
}

TEST(SignIn, GoogleAbandonsTheTeamEnrollmentFirst) {
  Harness h;
  // Puts the team enrollment into a phase with a message showing, so that the reset to idle, the
  // cleared message and the generation step from 0 to 1 can be seen below.
  h->team.enrollment.message = "Link sent";
  h->team.enrollment.phase = enrollment::kTeamLinkSent;
  h.services.stores.configured = "wss://quorvel.example/v1/registry";
  h->apply(a::GoogleSignIn{});
  EXPECT_EQ(h.take_log(), (Log{"abandon_company_host_enrollment", "sign_in google"}));
  EXPECT_EQ(h->team.enrollment.phase, enrollment::kTeamIdle);
  EXPECT_EQ(h->team.enrollment.generation, 1u);
  EXPECT_FALSE(h->team.enrollment.message);
}

TEST(SignIn, CancelClearsTheSignInAndStopsItsJob) {
  Harness h;
  // Shared with a job on another thread, hence the atomic in a shared_ptr. The test reads it only
  // after stop_all has returned.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  // Started under the sign-in job's own key, so that the cancel finds it exactly as it would find
  // the real job.
  testing::start_until_stopped(h.jobs, jobs::sign_in::kJob, stopped);
  h->sign_in.pending = true;
  h->sign_in.google = true;
  h->sign_in.directory = "wss://quorvel.example/v1/registry";
  h->sign_in.page = sign_in::Page{"https://account.quorvel.example/x"};
  h->sign_in.email_login.email = "me@example.com";
  h->account.browser.pending = true;
  h->apply(a::CancelSignIn{});
  h.jobs.stop_all();  // returns once the job has ended
  EXPECT_TRUE(*stopped);
  EXPECT_EQ(h->status, "Sign in cancelled");
  EXPECT_EQ(h->sign_in.generation, 1u);
  EXPECT_FALSE(h->sign_in.pending || h->sign_in.google);
  EXPECT_FALSE(h->sign_in.directory || h->sign_in.page);
  // The typed address goes as well, so the next sign-in begins with an empty form.
  EXPECT_EQ(h->sign_in.email_login.email, "");
  // A browser request that was pending for the account is dropped together with the sign-in, and
  // its message says that the context has changed.
  EXPECT_FALSE(h->account.browser.pending);
  EXPECT_EQ(h->account.browser.message, account_browser_effects::kContextChangedMessage);
}

// ---- sign-out ----

TEST(SignOut, ClearsAccountTeamAndHostStateInOrder) {
  Harness h;
  h->hosting.personal_host_child.emplace(testing::host_child());
  // The process id is saved now because sign-out empties personal_host_child; afterwards there
  // would be nothing left to ask whether the process has ended.
  const pid_t personal_host = h->hosting.personal_host_child->id();
  h->hosting.auto_host = hosting::AutoHostRule{.armed = true, .mode = hosting::AutoHostMode::Default};
  h->account.context = startup::AccountContext{"wss://quorvel.example", 7};
  h->account.profile = AccountProfile{.signed_in = true, .email = "me@example.com", .role = "owner"};
  h->account.profile_refreshing = true;
  h->directory.hosts = {HostInfo{.name = "desk", .media_addr = "10.0.0.5:7000"}};
  h->team.workspaces = {Workspace{.id = "w1", .name = "Acme"}};
  h->team.selected_workspace = "w1";
  h->directory.computers_filter = "de";
  h->direct_connect.address = "10.0.0.5";
  testing::company_request(h->team);
  h->team.refresh.failures = 3;
  h->directory.unapproved = Unapproved{};
  // Remembers the five generations before sign-out. Comparing against these values, and not
  // against fixed numbers, keeps the test independent of how the Harness and the setup above moved
  // them.
  const auto generations = std::make_tuple(h->directory.hosts_generation, h->account.profile_generation, h->hosting.personal_host_generation,
                                           h->sign_in.generation, h->team.refresh.generation);
  h->apply(a::SignOut{});
  // Viewers and the company host enrollment are ended before the credentials are removed, and the
  // sessions are cleaned up last. Here the cleanup argument is true; removing only the company
  // access passes false.
  EXPECT_EQ(h.take_log(), (Log{"stop_support_viewers explicit_sign_out", "abandon_company_host_enrollment", "forget_local_credentials",
                               "cleanup_sessions true"}));
  EXPECT_TRUE(testing::process_ended(personal_host));
  EXPECT_FALSE(h->hosting.personal_host_child);
  EXPECT_FALSE(h->hosting.auto_host);
  EXPECT_TRUE(h->hosting.autostart_stopped);
  EXPECT_FALSE(h->account.context || h->account.profile || h->account.profile_refreshing);
  EXPECT_TRUE(h->directory.hosts.empty());
  EXPECT_TRUE(h->team.workspaces.empty());
  EXPECT_FALSE(h->team.selected_workspace || h->directory.unapproved);
  EXPECT_EQ(h->directory.computers_filter, "de") << "the Computers search is the user's, not the account's";
  EXPECT_EQ(h->direct_connect.address, "");
  EXPECT_FALSE(team::refreshing(h->team));
  // The failure count was set to 3 above, so this shows that retries for a later account begin
  // from zero and don't inherit the old count.
  EXPECT_EQ(h->team.refresh.failures, 0);
  EXPECT_EQ(h->team.data, team::Data::Loading);
  EXPECT_TRUE(h->team.sign_in_required);
  // Each of the five generations must rise by exactly one. One that stayed the same, or rose twice
  // because two reset steps both touched it, fails the comparison.
  EXPECT_EQ(std::make_tuple(h->directory.hosts_generation, h->account.profile_generation, h->hosting.personal_host_generation,
                            h->sign_in.generation, h->team.refresh.generation),
            std::make_tuple(std::get<0>(generations) + 1, std::get<1>(generations) + 1, std::get<2>(generations) + 1,
                            std::get<3>(generations) + 1, std::get<4>(generations) + 1));
  EXPECT_EQ(h->status, "Signed out — sign in to browse hosted devices");
  // A clean sign-out leaves no notice on the company, sign-in or profile areas. The last test
  // checks the same places after a failed removal, where they all carry the error.
  EXPECT_FALSE(team::notice(h->team) || h->sign_in.notice || h->account.profile_notice || h->account.sign_out_incomplete);
}

// What the frames before the sign-out queued for the account is dropped with it; what
// acts for this computer alone still runs, in its order.
TEST(SignOut, DropsTheQueuedActionsThatActForTheAccount) {
  Harness h;
  // Both go into the same action type, SupportPage, so the type alone can't decide what is
  // dropped: the click that connects goes, the click that removes a recent entry stays.
  remote_page::Result connect, forget;
  connect.connect = true;
  forget.remove_recent = "123456789012";
  // Three launches that differ only in how the computer is reached: by name, by address and
  // through a team. Only the one by address is expected to remain.
  h->waiting_actions.push_back(a::Launch{Dial{Dial::Named{"studio"}}, "studio"});
  h->waiting_actions.push_back(a::Launch{Dial{Dial::Address{"10.0.0.5:7000", "ab"}}, "10.0.0.5:7000"});
  h->waiting_actions.push_back(a::Launch{Dial{Dial::Team{"w1", "h1"}}, "desk"});
  h->waiting_actions.push_back(a::KickAll{});
  h->waiting_actions.push_back(a::SupportPage{connect});
  h->waiting_actions.push_back(a::SupportPage{forget});
  h->waiting_actions.push_back(a::SelectRemoteScope{"w1"});
  h->waiting_actions.push_back(a::OpenAccountBrowser{});
  h->waiting_actions.push_back(a::StartManagedHost{});
  h->waiting_actions.push_back(a::RefreshWorkspaces{});
  h->waiting_actions.push_back(a::Probe{"10.0.0.6:7000"});
  // SignOut is applied directly and does not run the queue. It only filters it, which is why the
  // remaining actions can be inspected afterwards.
  h->apply(a::SignOut{});
  std::vector<std::string> left;
  for (const Action& action : h->waiting_actions) left.push_back(testing::action_name(action));
  // Of eleven queued actions four remain, in their original order. Names alone don't show which
  // launch or which support click survived, so the last two checks look inside them.
  EXPECT_EQ(left, (std::vector<std::string>{"Launch", "KickAll", "SupportPage", "Probe"}));
  // An ASSERT because the lines below index into the queue.
  ASSERT_EQ(h->waiting_actions.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<Dial::Address>(std::get<a::Launch>(h->waiting_actions[0]).dial->via));
  EXPECT_TRUE(std::get<a::SupportPage>(h->waiting_actions[2]).clicks.remove_recent);
}

TEST(SignOut, AFailedRemovalIsKeptAndShownEverywhere) {
  Harness h;
  // The company and the personal access are removed separately and can fail separately. Both fail
  // here, and both errors appear in the text, so the first failure does not keep the second
  // removal from being tried.
  h.services.stores.forget_company = qv::fail("managed-viewer.json: Permission denied");
  h.services.stores.forget_personal = qv::fail("viewer-token: Read-only file system");
  h->apply(a::SignOut{});
  // The parts come in a fixed order, Company before Personal, joined by a semicolon. The sample
  // text in the refusal test above has only the Personal part.
  const std::string text =
      "Sign-out incomplete. Saved access could not be removed; retry sign-out before starting a new session: "
      "Company: managed-viewer.json: Permission denied; Personal: viewer-token: Read-only file system";
  // The same text goes to five places. This first one is more than display: while
  // sign_out_incomplete is set, the refused actions stay refused, until a later sign-out succeeds
  // and clears it.
  EXPECT_EQ(testing::english(h->account.sign_out_incomplete), text);
  EXPECT_EQ(i18n::english(h->status), text);
  EXPECT_EQ(testing::english(team::notice(h->team)), text);
  EXPECT_EQ(testing::english(h->sign_in.notice), text);
  EXPECT_EQ(testing::english(h->account.profile_notice), text);
}

}  // namespace
}  // namespace qv_launcher
