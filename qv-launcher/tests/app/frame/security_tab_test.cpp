// The Security tab inside the App: the running host's requests are approved and its
// viewers disconnected through Services behind the "confirm_local_disconnect" dialog and
// its receipt; the service-sharing worker is started, heard, given up on and refreshed
// by the pump; the diagnostics card asks for its checks and export.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <type_traits>
#include <variant>

#include "app/app.hpp"
#include "core/i18n.hpp"
#include "english_text.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "screens/service_sharing.hpp"
#include "testsupport/temp_dir.hpp"
#include "widgets/color.hpp"

namespace qv_launcher {
namespace {

using namespace std::chrono_literals;
using qv_stream::host_actions::Viewer;
using qv_stream::mac_session_service::LocalSharingKind;
using testing::Harness;
using testing::HeadlessUi;
namespace control = security::control;

constexpr std::string_view kViewerId = "0123456789abcdef0123456789abcdef";

class SecurityTab : public ::testing::Test {
 protected:
  void SetUp() override {
    h->tab = Tab::Security;
    stores().sharing_status.state.kind = LocalSharingKind::Enabled;
  }
  testing::FakeStores& stores() { return h.services.stores; }
  testing::FakeHostJobs& host_jobs() { return h.services.host; }

  // A pump pass and a frame, whose Action is then carried out as the event loop does; the
  // Action is returned too.
  std::optional<Action> frame(ImVec2 p = ImVec2(-100, -100), bool down = false) {
    auto action = ui.pass(h, p, down);
    if (action)
      std::visit(
          [&](const auto& a) {
            if constexpr (std::is_copy_constructible_v<std::decay_t<decltype(a)>>) h->apply(a);
          },
          *action);
    return action;
  }
  std::optional<Action> click(std::string_view label) {
    const Recorded* r = ui.scroll_to(label, *h);
    EXPECT_NE(r, nullptr) << label;
    if (!r) return std::nullopt;
    EXPECT_TRUE(r->enabled) << label;
    const ImVec2 c = r->center();
    frame(c);
    auto pressed = frame(c, true);
    auto released = frame(c);
    return released ? std::move(released) : std::move(pressed);
  }
  // Escape pressed and let go, a frame each.
  void escape() {
    ui.press(ImGuiKey_Escape, true);
    frame();
    ui.press(ImGuiKey_Escape, false);
    frame();
  }
  bool logged(std::string_view line) {
    return std::ranges::find(h.log, std::string(line)) != h.log.end();
  }
  // Drawn in the next frame (texts are recorded wherever the scroll area stands).
  bool shows(std::string_view text) {
    frame();
    return ui.recorder.has_text(text);
  }
  // The last control drawn under `label` (a dialog's comes after the page's).
  std::optional<Action> click_last(std::string_view label) {
    frame();
    const Recorded* last = nullptr;
    for (const auto& item : ui.recorder.items())
      if (item.kind == Recorded::Kind::Control && item.label == label) last = &item;
    EXPECT_NE(last, nullptr) << label;
    if (!last) return std::nullopt;
    const ImVec2 c = last->center();
    frame(c);
    auto pressed = frame(c, true);
    auto released = frame(c);
    return released ? std::move(released) : std::move(pressed);
  }
  // The fake service's answer to the running worker.
  void answer(security::Readback message) {
    message.generation = host_jobs().readback_generation;
    host_jobs().readback_tx.send(std::move(message));
  }
  control::Snapshot report(std::uint64_t sampled_ms) {
    control::Participant p{.target_id = "p-1", .epoch = 4, .worker = control::WorkerState::Ready};
    p.access.account_id = "acct-7";
    p.access.input = true;
    return control::Snapshot{.generation = "g1", .sampled_ms = sampled_ms, .participants = {p}};
  }

  HeadlessUi ui;
  Harness h;
};

TEST_F(SecurityTab, ApprovingARequestSendsItsIdWithTheWholeSnapshot) {
  const std::uint64_t now = h.clock.wall_ms();
  stores().pending_approvals = ApprovalSnapshot{
      .pid = 11,
      .nonce = "n",
      .pending = {{.id = "first", .user_id = "acct-1", .permission = "view", .expires_at_ms = now + 30'000},
                  {.id = "second", .user_id = "acct-2", .permission = "control", .clipboard = true}}};
  frame();
  EXPECT_TRUE(shows("Authenticated account ID: acct-2"));
  EXPECT_TRUE(shows("Screen viewing and keyboard/mouse control · Clipboard allowed by account policy"));
  EXPECT_TRUE(shows("Expires in 30 seconds"));

  // The second request's buttons come after the first's.
  auto action = click_last("Approve connection");
  ASSERT_TRUE(action);
  const auto* decide = std::get_if<actions::DecideApproval>(&*action);
  ASSERT_NE(decide, nullptr);
  EXPECT_EQ(decide->request_id, "second");
  EXPECT_TRUE(decide->accept);
  EXPECT_EQ(decide->snapshot.pending.size(), 2u);
  EXPECT_TRUE(logged("decide_selected second accept"));
  // The press is answered on the card until the host's list moves on.
  EXPECT_TRUE(shows("Decision sent for this request. Waiting for the host to refresh."));
  stores().pending_approvals = ApprovalSnapshot{
      .pid = 11,
      .nonce = "n",
      .pending = {{.id = "first", .user_id = "acct-1", .permission = "view", .expires_at_ms = now + 30'000}}};
  h.clock.advance(1s);
  EXPECT_FALSE(shows("Decision sent for this request. Waiting for the host to refresh."))
      << "the host's list without the request is the answer";

  stores().decide_selected_result = qv::fail("write decision: No space left on device");
  auto deny = click("Reject");
  ASSERT_TRUE(deny);
  EXPECT_FALSE(std::get<actions::DecideApproval>(*deny).accept);
  i18n::set_resolved(i18n::Language::Korean);
  const bool shown = shows("결정을 보내지 못했습니다: write decision: 디스크에 남은 공간이 없습니다");
  i18n::set_resolved(i18n::Language::English);
  EXPECT_TRUE(shown) << "the refusal says why, in the window's language";

  // At its expiry the first request can be neither approved nor rejected.
  h.clock.advance(29s);
  frame();
  const Recorded* expired = ui.recorder.control("Approve connection");
  ASSERT_NE(expired, nullptr);
  EXPECT_FALSE(expired->enabled);
}

TEST_F(SecurityTab, DisconnectingOneViewerGoesThroughTheDialogAndWaitsForTheReceipt) {
  Viewer v{.target_id = std::string(kViewerId), .display_name = "Mallory\n\x1b[31mAdmin"};
  stores().host_status = qv_stream::host_actions::Snapshot{.pid = 11, .supports_viewer_list = true, .viewers = {v}};
  frame();
  EXPECT_TRUE(shows("Mallory\uFFFD\uFFFD[31mAdmin")) << "the name as plain text";
  EXPECT_FALSE(ui.recorder.has_text("Mallory\n\x1b[31mAdmin"));

  EXPECT_FALSE(click("Disconnect"));
  EXPECT_FALSE(logged("request_disconnect 1 " + std::string(kViewerId))) << "drawing asks; the dialog sends";
  frame();
  EXPECT_TRUE(ui.recorder.has_text("Only connection 01234567 will be disconnected."));

  h.take_log();
  click_last("Disconnect");
  EXPECT_TRUE(logged("request_disconnect 1 " + std::string(kViewerId)));
  EXPECT_FALSE(h->security.confirm_disconnect);
  ASSERT_TRUE(h->security.disconnect);
  EXPECT_EQ(h->security.disconnect_notice, "Disconnect requested; waiting for the host to confirm.");
  frame();
  ASSERT_TRUE(ui.recorder.control("Disconnect all viewers"));
  EXPECT_FALSE(ui.recorder.control("Disconnect all viewers")->enabled) << "greyed while the receipt is awaited";

  // No receipt within 8 s: the request is given up on.
  h.clock.advance(8001ms);
  frame();
  EXPECT_FALSE(h->security.disconnect);
  EXPECT_EQ(h->security.disconnect_notice,
            "Disconnect result not confirmed. Check the refreshed connection list before trying again.");
}

TEST_F(SecurityTab, TheDialogsOutcomesBecomeTheNotice) {
  Viewer a{.target_id = "aaaaaaaa"}, b{.target_id = "bbbbbbbb"}, c{.target_id = "cccccccc"};
  stores().host_status = qv_stream::host_actions::Snapshot{.pid = 11, .supports_viewer_list = true, .viewers = {a, b, c}};
  frame();
  // Cancel, or Escape, leaves everything as it was.
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    click("Disconnect all viewers");
    frame();
    ASSERT_TRUE(ui.recorder.has_text("Disconnect the 3 viewer(s) shown when you opened this dialog."));
    h->security.disconnect_notice = "earlier";
    if (escape) {
      ui.press(ImGuiKey_Escape, true);
      frame();
      ui.press(ImGuiKey_Escape, false);
      frame();
    } else {
      click_last("Cancel");
    }
    EXPECT_FALSE(h->security.confirm_disconnect);
    EXPECT_FALSE(shows("Disconnect the 3 viewer(s) shown when you opened this dialog."));
    EXPECT_EQ(h->security.disconnect_notice, "earlier");
    EXPECT_EQ(std::ranges::count_if(h.log, [](const auto& l) { return l.starts_with("request_disconnect"); }), 0);
  }

  // A host that went away refuses the request: the notice says why, the dialog closes.
  stores().disconnect_submit = qv::fail("the host that showed these viewers has exited");
  h->security.confirm_disconnect = security::DisconnectConfirmation{*stores().host_status, std::nullopt};
  click_last("Disconnect");
  EXPECT_TRUE(logged("request_disconnect 3 all"));
  EXPECT_EQ(testing::english(h->security.disconnect_notice), "Disconnect was not sent: the host that showed these viewers has exited");
  EXPECT_FALSE(h->security.disconnect);
  frame();
  EXPECT_TRUE(shows("Disconnect was not sent: the host that showed these viewers has exited"));

  // Refused while the window was in Korean, shown after a change to Japanese: the notice
  // is kept in English and drawn in the language of the frame.
  h->security.confirm_disconnect = security::DisconnectConfirmation{*stores().host_status, std::nullopt};
  i18n::set_resolved(i18n::Language::Korean);
  h->apply(actions::SendDisconnect{});
  i18n::set_resolved(i18n::Language::Japanese);
  const bool shown = shows("切断を送信できませんでした: the host that showed these viewers has exited");
  i18n::set_resolved(i18n::Language::English);
  EXPECT_TRUE(shown);
}

TEST_F(SecurityTab, TheServiceReportIsReadOneWorkerAtATimeAndShownOnlyWhileFresh) {
  frame();
  EXPECT_TRUE(logged("start_service_readback status")) << "the first pass on the page reads";
  EXPECT_TRUE(logged("local_sharing_status"));
  h.take_log();
  frame();
  EXPECT_FALSE(logged("start_service_readback status")) << "one worker at a time";
  EXPECT_TRUE(shows("Waiting for authenticated service response…"));

  answer({.snapshot = report(h.clock.wall_ms())});
  frame();
  EXPECT_TRUE(shows("Authenticated account ID: acct-7"));
  EXPECT_TRUE(shows("Worker: ready acknowledged · capture epoch 4"));
  EXPECT_TRUE(shows("Account and host access limits — input: allowed; clipboard: unknown; files: unknown"));

  // 4.9 s after it arrived it still shows; at 5.0 s it is gone until the next read.
  // (The automatic read is held back by a disconnect being confirmed.)
  h->security.sharing.pending_disconnect =
      security::ServiceDisconnect{*h->security.sharing.result->snapshot, h->security.sharing.result->snapshot->participants[0]};
  h.clock.advance(4900ms);
  h.take_log();
  frame();
  EXPECT_FALSE(logged("start_service_readback status")) << "no automatic read while a disconnect is confirmed";
  EXPECT_TRUE(ui.recorder.has_text("Authenticated account ID: acct-7"));
  h.clock.advance(100ms);
  frame();
  EXPECT_FALSE(ui.recorder.has_text("Authenticated account ID: acct-7"));
  EXPECT_TRUE(shows("No fresh service runtime receipt. Refresh to verify connections."));

  // Without the pending choice the next read starts at once (the result is 2 s old).
  h->security.sharing.pending_disconnect.reset();
  frame();
  EXPECT_TRUE(logged("start_service_readback status"));
}

TEST_F(SecurityTab, AWorkerThatNeverAnswersOrEndsSilentlyBecomesItsFailure) {
  enum class Answer { Silence, Ended, Sampled, Refusal };
  struct Case {
    const char* name;
    Answer answer;
    std::int64_t sampled_offset_ms;  // Sampled: against the launcher's clock at arrival
    std::chrono::milliseconds wait;
    std::optional<std::string> error;  // none: still waiting
  };
  const Case cases[] = {
      {"silent for 5 s", Answer::Silence, 0, 5000ms, std::nullopt},
      {"silent past 5 s", Answer::Silence, 0, 5001ms, "Service operation timed out without a receipt."},
      {"ended without a result", Answer::Ended, 0, 0ms, "Service operation ended without a receipt."},
      {"sampled 5001 ms ago", Answer::Sampled, -5001, 0ms, "Service status receipt expired; refresh connections."},
      {"sampled in the future", Answer::Sampled, 1, 0ms, "Service status receipt expired; refresh connections."},
      {"the service's refusal", Answer::Refusal, 0, 0ms, "control socket owned by another user"},
  };
  for (const Case& c : cases) {
    auto& sharing = h->security.sharing;
    sharing = {};
    frame();
    ASSERT_TRUE(sharing.worker) << c.name;
    const std::uint64_t wall = h.clock.wall_ms();
    switch (c.answer) {
      case Answer::Silence:
        break;
      case Answer::Ended:
        answer({.ended = true});
        break;
      case Answer::Sampled:
        answer({.snapshot = report(static_cast<std::uint64_t>(static_cast<std::int64_t>(wall) + c.sampled_offset_ms))});
        break;
      case Answer::Refusal:
        answer({.failed = true, .text = "control socket owned by another user"});
        break;
    }
    h.clock.advance(c.wait);
    h->process_background(h.loop);
    if (!c.error) {
      EXPECT_TRUE(sharing.worker) << c.name;
      continue;
    }
    EXPECT_FALSE(sharing.worker) << c.name;
    ASSERT_TRUE(sharing.result) << c.name;
    EXPECT_EQ(sharing.result->error, *c.error) << c.name;
    ui.draw(*h);
    EXPECT_TRUE(ui.recorder.has_text("Service runtime unavailable; running or stopped state cannot be confirmed."))
        << c.name;
  }

  // The answer of a worker given up on belongs to no later worker.
  h->security.sharing = {};
  frame();
  const std::uint64_t late = host_jobs().readback_generation;
  h.clock.advance(5001ms);
  h->process_background(h.loop);
  h.clock.advance(2s);
  frame();  // the failure is 2 s old: a new worker starts
  ASSERT_NE(host_jobs().readback_generation, late);
  host_jobs().readback_tx.send({.generation = late, .snapshot = report(h.clock.wall_ms())});
  h->process_background(h.loop);
  EXPECT_TRUE(h->security.sharing.worker) << "still waiting for its own answer";
}

TEST_F(SecurityTab, AParticipantIsDisconnectedAfterConfirmationAndTheReceiptIsTheNotice) {
  frame();
  answer({.snapshot = report(h.clock.wall_ms())});
  frame();
  click("Disconnect viewer");
  frame();
  EXPECT_TRUE(shows("Disconnect authenticated account acct-7 from this service connection?"));
  h.take_log();
  click("Confirm disconnect");
  EXPECT_TRUE(logged("start_service_readback disconnect p-1"));
  EXPECT_FALSE(h->security.sharing.pending_disconnect);

  answer({.text = std::string(control::kDisconnectConfirmation)});
  h.take_log();
  frame();
  EXPECT_EQ(h->security.sharing.notice, std::string(control::kDisconnectConfirmation));
  EXPECT_TRUE(logged("start_service_readback status")) << "the closed report is read again at once";

  // A failed disconnect says so, through the same notice.
  answer({.snapshot = report(h.clock.wall_ms())});
  frame();
  click("Disconnect viewer");
  click("Confirm disconnect");
  answer({.failed = true, .text = "participant generation changed"});
  frame();
  EXPECT_EQ(testing::english(h->security.sharing.notice), "Disconnect was not confirmed: participant generation changed");

  // The notice survives a refresh of the page; the choices do not.
  h->security.sharing.pending_admission = security::AdmissionChange{};
  h->apply(actions::ShowSecurity{});
  EXPECT_EQ(testing::english(h->security.sharing.notice), "Disconnect was not confirmed: participant generation changed");
  EXPECT_FALSE(h->security.sharing.pending_admission);
}

// No thread for the worker, or the runner still running one given up on at 5 s.
TEST_F(SecurityTab, ADisconnectWhoseWorkerDoesNotStartWasNotSent) {
  const struct {
    const char* what;
    qv::Result<bool> started;
    std::string notice;
  } rows[] = {
      {"no thread", qv::fail("Resource temporarily unavailable"),
       "Disconnect was not sent: Resource temporarily unavailable"},
      {"an earlier worker still runs", false,
       "Disconnect was not sent: an earlier service operation has not ended yet"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    h->security.sharing = {};
    host_jobs().readback_started = true;
    frame();
    answer({.snapshot = report(h.clock.wall_ms())});
    frame();
    click("Disconnect viewer");
    frame();
    host_jobs().readback_started = r.started;
    click("Confirm disconnect");
    EXPECT_EQ(testing::english(h->security.sharing.notice), r.notice);
    EXPECT_FALSE(h->security.sharing.worker);
    EXPECT_FALSE(h->security.sharing.pending_disconnect);
    EXPECT_TRUE(shows(r.notice));
    if (!r.started) {
      EXPECT_TRUE(shows("Cause reported by the system: " + r.started.error().to_string()))
          << "a thread's absence is the runtime result";
    }
  }
}

TEST_F(SecurityTab, PauseAndResumeActOnTheStatusShownAndReadItAgain) {
  frame();
  click("Pause service sharing");
  frame();
  EXPECT_TRUE(shows("Pause admission for the installed service? Sharing stays paused until explicitly resumed."));
  h.take_log();
  stores().sharing_status.state.kind = LocalSharingKind::PausedByUser;
  click("Pause sharing");
  EXPECT_TRUE(logged("pause_local_sharing"));
  EXPECT_TRUE(logged("local_sharing_status"));
  frame();
  EXPECT_TRUE(shows("Service pause saved. Admission is blocked; disconnection of existing viewers is not confirmed here."));
  EXPECT_TRUE(shows("Sharing paused by the enrolled user."));

  stores().sharing_change = qv::fail("the console user changed");
  click("Resume service sharing");
  click("Resume sharing");
  EXPECT_TRUE(logged("resume_local_sharing"));
  frame();
  EXPECT_TRUE(shows("Sharing change could not be confirmed: the console user changed. Refresh the status before trying again."));
  // Kept in English: drawn after a change of language, in the new one.
  i18n::set_resolved(i18n::Language::Korean);
  const bool korean =
      shows("공유 변경을 확인하지 못했습니다: the console user changed. 다시 시도하기 전에 상태를 새로고침하세요.");
  i18n::set_resolved(i18n::Language::English);
  EXPECT_TRUE(korean);

  // States without a button.
  struct Case {
    LocalSharingKind kind;
    std::optional<std::uint32_t> uid;
    const char* text;
  };
  const Case cases[] = {
      {LocalSharingKind::PausedByAdministrator, std::nullopt,
       "Sharing paused by an administrator. Administrator action is required to resume it."},
      {LocalSharingKind::NotEnrolledUser, 501,
       "This service belongs to another local user (UID 501). Sign into that enrolled account to manage sharing."},
      {LocalSharingKind::NotEnrolledUser, std::nullopt,
       "This service belongs to another local user (UID unknown). Sign into that enrolled account to manage sharing."},
      {LocalSharingKind::NotConsoleUser, std::nullopt,
       "The enrolled user must be the current console user to change service sharing."},
  };
  for (const Case& c : cases) {
    h->security.sharing.admission = qv_stream::mac_session_service::LocalSharingStatus{
        .state = {c.kind, {}}, .enrolled_uid = c.uid};
    frame();
    EXPECT_TRUE(shows(c.text)) << c.text;
    EXPECT_FALSE(ui.recorder.control("Pause service sharing")) << c.text;
    EXPECT_FALSE(ui.recorder.control("Resume service sharing")) << c.text;
  }
}

// The service sharing panel's questions, opened by a button, are answered with Cancel by
// one Escape: the participant's disconnection and the pause of admission.
TEST_F(SecurityTab, EscapeCancelsTheSharingPanelsQuestions) {
  frame();
  answer({.snapshot = report(h.clock.wall_ms())});
  frame();
  click("Disconnect viewer");
  ASSERT_TRUE(shows("Disconnect authenticated account acct-7 from this service connection?"));
  h.take_log();
  escape();
  EXPECT_FALSE(h->security.sharing.pending_disconnect) << "Escape left the question open";
  EXPECT_FALSE(shows("Disconnect authenticated account acct-7 from this service connection?"));
  EXPECT_FALSE(logged("start_service_readback disconnect p-1")) << "Escape disconnected";

  click("Pause service sharing");
  ASSERT_TRUE(shows("Pause admission for the installed service? Sharing stays paused until explicitly resumed."));
  escape();
  EXPECT_FALSE(h->security.sharing.pending_admission) << "Escape left the question open";
  EXPECT_FALSE(logged("pause_local_sharing")) << "Escape paused sharing";
}

// The access re-check reads the settings again and asks the host and the service anew.
TEST_F(SecurityTab, RefreshingAccessStatusReadsEachSourceAgain) {
  frame();
  h.take_log();
  click("Refresh access status");
  frame();
  EXPECT_TRUE(logged("reload_settings_if_clean"));
  EXPECT_TRUE(logged("invalidate_service_sharing"));
  EXPECT_TRUE(logged("read_host_status")) << "the running host is read at once, not at the next interval";
}

TEST_F(SecurityTab, TheDiagnosticsCardChecksAndExportsThroughServices) {
  frame();
  EXPECT_TRUE(shows("Not checked yet. Refresh runs nonprompting preflights."));
  h.take_log();
  click("Refresh readiness");
  EXPECT_TRUE(logged("refresh_diagnostics"));
  EXPECT_FALSE(logged("accessibility_trusted prompt")) << "a check never prompts";

  click("Export diagnostic report");
  ASSERT_TRUE(h->security.diagnostics.export_path);
  EXPECT_TRUE(h->security.diagnostics.export_path->find("Quorvel-diagnostics-") != std::string::npos);
  click("Save report");
  EXPECT_TRUE(logged("save_diagnostic_report"));
  click("Cancel");
  EXPECT_FALSE(h->security.diagnostics.export_path);

  auto pane = click("Microphone");
  ASSERT_TRUE(pane);
  EXPECT_EQ(std::get<actions::OpenUrl>(*pane).url,
            "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
}

// The export form opens with its path field holding the keyboard: what is typed next, after
// the frames the window draws on its own, goes into the path. A save refused is said by
// the form alone, in the error colour, naming the file and why; one Escape closes the
// form as Cancel does, from its field too, and it opens again clear of the refusal.
TEST_F(SecurityTab, TheExportFormTakesTypingAtOnceSaysARefusalInTheErrorColourAndClosesWithEscape) {
  const testsupport::TempDir dir;
  const std::string taken = (dir / "taken.txt").string();
  testsupport::write_file(taken, "earlier\n");
  const std::string refused = "Report was not saved: " + taken + ": File exists";
  // The frames the window draws after input (three), and on while the page asks for them.
  const auto settle = [&] {
    for (int i = 0; i < 3; ++i) frame();
    for (int i = 0; i < 4 && h->repaint_at; ++i) frame();
  };
  frame();
  click("Export diagnostic report");
  settle();
  // The suggested path comes selected: what is typed replaces it.
  ImGui::GetIO().AddInputCharactersUTF8(taken.c_str());
  frame();
  ASSERT_TRUE(h->security.diagnostics.export_path);
  EXPECT_EQ(*h->security.diagnostics.export_path, taken) << "the typing went elsewhere";

  click("Save report");
  diagnostics_view::save_export(h->security.diagnostics, h.clock);  // as the program's service does
  settle();
  int said = 0;
  for (const Recorded& r : ui.recorder.items()) said += r.kind == Recorded::Kind::Text && r.label == refused;
  EXPECT_EQ(said, 1) << refused;
  const Recorded* refusal = ui.recorder.text(refused);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(testing::glyph_colours(*refusal), std::set<ImU32>{packed(palette::kDanger)});

  const Recorded* field = ui.recorder.control_id("##diagnostics-export-path");
  ASSERT_TRUE(field);
  const ImVec2 c = field->center();
  frame(c);
  frame(c, true);
  frame(c);
  escape();
  EXPECT_FALSE(h->security.diagnostics.export_path) << "Escape left the form open";
  click("Export diagnostic report");
  settle();
  EXPECT_FALSE(ui.recorder.has_text(refused)) << "opened again with the last refusal";
}

// The export form opens under the diagnostics card, past the window's bottom at the usual
// size and at the smallest: the press brings it whole into view, and so does a save that
// was refused, with its message.
TEST_F(SecurityTab, TheExportFormAndItsAnswerAreBroughtIntoView) {
  const testsupport::TempDir dir;
  const std::string taken = (dir / "taken.txt").string();
  testsupport::write_file(taken, "earlier\n");
  for (const ImVec2 size : {ImVec2(1160, 760), ImVec2(620, 520)}) {
    SCOPED_TRACE(std::to_string(size.x) + "x" + std::to_string(size.y));
    ImGui::GetIO().DisplaySize = size;
    h->security.diagnostics = {};
    frame();
    click("Export diagnostic report");
    ASSERT_TRUE(h->security.diagnostics.export_path);
    frame();  // the form opens, its field asking for the keyboard
    frame();  // the field holds it; the page asks to scroll to the whole form
    frame();  // which it does in the frame after
    const auto in_view = [&](std::string_view when) {
      const Recorded* title = nullptr;
      const Recorded* path = nullptr;
      for (const Recorded& r : ui.recorder.items()) {
        if (r.kind == Recorded::Kind::Text && r.label == "Export diagnostic report") title = &r;
        if (r.id == "##diagnostics-export-path") path = &r;
      }
      for (const Recorded* r : {title, path, ui.recorder.control("Cancel"), ui.recorder.control("Save report")}) {
        ASSERT_NE(r, nullptr) << when;
        EXPECT_TRUE(testing::shown_whole(*r)) << when << ": " << r->label << " from " << r->min.y << " to " << r->max.y;
      }
    };
    in_view("opened");

    // Typed as the user types it: the field holds the keyboard, its suggested path selected.
    ImGui::GetIO().AddInputCharactersUTF8(taken.c_str());
    frame();
    ASSERT_EQ(*h->security.diagnostics.export_path, taken);
    click("Save report");
    ASSERT_TRUE(logged("save_diagnostic_report"));
    diagnostics_view::save_export(h->security.diagnostics, h.clock);  // as the program's service does
    frame();
    frame();
    in_view("refused");
    const Recorded* refusal = nullptr;
    for (const Recorded& r : ui.recorder.items())
      if (r.label.starts_with("Report was not saved: ")) refusal = &r;
    ASSERT_NE(refusal, nullptr);
    EXPECT_TRUE(testing::shown_whole(*refusal)) << "from " << refusal->min.y << " to " << refusal->max.y;
  }
}

}  // namespace
}  // namespace qv_launcher
