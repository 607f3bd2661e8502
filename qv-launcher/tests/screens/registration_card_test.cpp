/*
 * Tests company host registration in two stages. The first calls view and its helper rules with
 * hand-built inputs and compares the resulting texts and flags, with no window involved. The
 * second draws the card through a small harness that on each frame settles the selected company,
 * validates the typed ID and key, computes the computer name, builds the view and draws it. The
 * draw edits the shared buffers and reports at most one action, which the tests catch and compare;
 * nothing here carries the action out.
 */
#include "screens/registration_card.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/i18n.hpp"
#include "headless_ui.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher::registration_card {
namespace {

namespace fs = std::filesystem;
using settings_view::SettingsPaths;
using settings_view::SettingsState;
using settings_view::SettingsTarget;
using testsupport::TempDir;
using testsupport::write_file;
using Kind = startup::CompanyHostRegistrationState::Kind;
using Instructions = enrollment::CompanyHostInstructions;

const std::string kKey(64, 'c');

// Settings files in a folder of their own, so tests do not see each other's names. dir comes
// before paths because paths is initialized from it. The constructor sets the process-wide
// language to English, which the expected error texts rely on.
struct Profile {
  TempDir dir;
  SettingsPaths paths{dir / "config", dir / "host.conf"};
  Profile() { i18n::set_resolved(i18n::Language::English); }
  // Reads the files as they are now, so a test writes the host file first. Of the two callbacks,
  // one reports the login item as not registered and the other returns success without doing
  // anything.
  SettingsState load() {
    return SettingsState::load(paths, {[] { return qv_stream::login_item::MainAppStatus::NotRegistered; },
                                       [](bool, bool, bool) -> qv::Status { return {}; }});
  }
};

// The baseline the tables vary: not registered, no request under way, enrollment available, a
// usable name and permission to start. A test sets only what it is about, so a change here shifts
// the expectations of many cases.
Inputs idle_inputs() {
  Inputs in;
  in.registration.kind = Kind::NotRegistered;
  in.phase = enrollment::PhaseIdle{};
  in.availability = std::string("https://quorvel.example/");
  in.name = std::string("Desk");
  in.may_start = true;
  return in;
}

std::vector<Workspace> companies(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<Workspace> out;
  for (auto [id, name] : list) out.push_back(Workspace{.id = id, .name = name});
  return out;
}

// In these rows Start is offered only to an active registration with a stopped host. Re-register
// is enabled only when the credential was rejected and the host has stopped; while the host is
// still stopping, the view asks for that first. A new request shows only for the unregistered row,
// the one row without the note about the saved name.
TEST(RegistrationCard, StatusAndHostByRegistrationAndHostState) {
  struct Case {
    const char* what;
    Kind kind;
    HostState host;
    bool start, quitting, saved_name_note, request, reregister_enabled, stop_first, host_status;
  };
  const Case cases[] = {
      {"registered, running", Kind::Active, HostState::Running, false, true, true, false, false, false, true},
      {"registered, stopped", Kind::Active, HostState::Stopped, true, true, true, false, false, false, true},
      {"registered, elsewhere", Kind::Active, HostState::AlreadyRunning, false, false, true, false, false, false,
       false},
      {"not registered, stopped", Kind::NotRegistered, HostState::Stopped, false, false, false, true, false, false,
       true},
      {"checking, stopped", Kind::Checking, HostState::Stopped, false, false, true, false, false, false, true},
      {"rejected, stopping", Kind::NeedsReregistration, HostState::Stopping, false, true, true, false, false, true,
       true},
      {"rejected, stopped", Kind::NeedsReregistration, HostState::Stopped, false, false, true, false, true, false,
       true},
  };
  for (const auto& c : cases) {
    Inputs in = idle_inputs();
    in.registration.kind = c.kind;
    in.registration.fingerprint = "ab12";
    in.host = c.host;
    // Every row passes a status, so where none comes back the view dropped it: that is the host
    // running elsewhere.
    in.host_status = "status";
    const View v = view(in);
    EXPECT_EQ(v.start_shown, c.start) << c.what;
    EXPECT_EQ(v.quitting_note, c.quitting) << c.what;
    EXPECT_EQ(v.saved_name_note, c.saved_name_note) << c.what;
    EXPECT_EQ(v.request_shown, c.request) << c.what;
    EXPECT_EQ(v.reregister_enabled, c.reregister_enabled) << c.what;
    EXPECT_EQ(v.stop_before_reregister, c.stop_first) << c.what;
    EXPECT_EQ(v.host_status.has_value(), c.host_status) << c.what;
  }
  // The host's status is a sentence of ours, drawn in the language of the frame.
  Inputs failed_stop = idle_inputs();
  failed_stop.host_status =
      i18n::compose("Could not stop the company Host: {error}", {{"error", "Operation not permitted"}});
  // The language changes after the sentence was composed, so view has to translate it on use; the
  // error inside stays as it was given.
  i18n::set_resolved(i18n::Language::Korean);
  EXPECT_EQ(view(failed_stop).host_status, "회사 호스트를 중지하지 못했습니다: Operation not permitted");
  i18n::set_resolved(i18n::Language::English);

  Inputs rejected = idle_inputs();
  rejected.registration.kind = Kind::NeedsReregistration;
  rejected.registration.checked =
      qv_stream::team_host::CheckedRegistration{.status = qv_stream::team_host::RegistrationStatus::Revoked};
  EXPECT_EQ(*view(rejected).warning,
            "Company registration was revoked. Re-register this computer to request new company access.");
  rejected.registration.checked->status = qv_stream::team_host::RegistrationStatus::Rejected;
  EXPECT_EQ(*view(rejected).warning,
            "The server no longer accepts this computer's saved Host credential. Re-register to request new company "
            "access.");

  // A request under way shows on any registration, after the name it was started with.
  Inputs running = idle_inputs();
  running.registration.kind = Kind::Checking;
  running.phase = enrollment::PhaseRequesting{};
  // A name that looks like a placeholder has to come out unchanged, so text that was filled in
  // must not be filled in again.
  running.request_name = "Desk {name}";
  const View v = view(running);
  EXPECT_TRUE(v.request_shown);
  EXPECT_TRUE(v.gap_before_request);
  EXPECT_FALSE(v.name_row);
  EXPECT_EQ(v.computer_line, "Computer: Desk {name}");
}

// Key and manual registration do not depend on the company list, so they stay enabled while
// memberships load or the user is signed out. Only the company button needs a selected entry from
// the list. A busy host or an unusable name turns all three off and gives the reason.
TEST(RegistrationCard, RequestSectionWhileIdle) {
  const auto* hosting_active =
      "Hosting is active or its owner could not be verified. Finish the current session and check Host status before "
      "registering.";
  struct Case {
    const char* what;
    bool sign_in, loading, may_start, name_ok;
    std::vector<Workspace> list;
    std::optional<std::string> selected;
    CompanyArea area;
    std::string caption;
    bool register_enabled, manual_enabled;
    std::optional<std::string> reason;
  };
  // An id missing from the list counts as no choice. Loading takes precedence over the sign-in
  // prompt. The last row has may_start false as well as a bad name, and the reason shown is the
  // name's, so that one is reported first.
  const Case cases[] = {
      {"one company", true, false, true, true, companies({{"w1", "Acme"}}), "w1", CompanyArea::One, "Acme", true,
       true, std::nullopt},
      {"several, none chosen", true, false, true, true, companies({{"w1", "Acme"}, {"w2", "Beta"}}), std::nullopt,
       CompanyArea::Several, "Select a company", false, true, std::nullopt},
      {"several, chosen", true, false, true, true, companies({{"w1", "Acme"}, {"w2", "Beta"}}), "w2",
       CompanyArea::Several, "Beta", true, true, std::nullopt},
      {"unknown id chosen", true, false, true, true, companies({{"w1", "Acme"}, {"w2", "Beta"}}), "w9",
       CompanyArea::Several, "Select a company", false, true, std::nullopt},
      {"memberships loading", true, true, true, true, {}, std::nullopt, CompanyArea::Loading, "", false, true,
       std::nullopt},
      {"no membership", true, false, true, true, {}, std::nullopt, CompanyArea::NoMembership, "", false, true,
       std::nullopt},
      {"signed out", false, false, true, true, {}, std::nullopt, CompanyArea::SignInPrompt, "", false, true,
       std::nullopt},
      {"signed out, loading", false, true, true, true, {}, std::nullopt, CompanyArea::Loading, "", false, true,
       std::nullopt},
      {"hosting active", true, false, false, true, companies({{"w1", "Acme"}}), "w1", CompanyArea::One, "Acme", false,
       false, hosting_active},
      {"name unusable", true, false, false, false, companies({{"w1", "Acme"}}), "w1", CompanyArea::One, "Acme", false,
       false, "Save Computer Name before registering this computer."},
  };
  for (const auto& c : cases) {
    Inputs in = idle_inputs();
    in.company_sign_in = c.sign_in;
    in.loading = c.loading;
    in.may_start = c.may_start;
    if (!c.name_ok) in.name = std::unexpected(std::string_view("Save Computer Name before registering this computer."));
    in.workspaces = c.list;
    in.selected_workspace = c.selected;
    in.company_id_ok = in.key_ok = true;
    const Request r = view(in).request;
    EXPECT_FALSE(r.unavailable) << c.what;
    EXPECT_EQ(r.company, c.area) << c.what;
    EXPECT_EQ(r.company_caption, c.caption) << c.what;
    EXPECT_EQ(r.register_enabled, c.register_enabled) << c.what;
    EXPECT_EQ(r.manual_enabled, c.manual_enabled) << c.what;
    EXPECT_EQ(r.key_enabled, c.manual_enabled) << c.what;
    EXPECT_EQ(r.reason, c.reason) << c.what;
  }

  Inputs bad_key = idle_inputs();
  bad_key.company_id_ok = true;
  EXPECT_FALSE(view(bad_key).request.key_enabled);

  Inputs unavailable = idle_inputs();
  unavailable.availability = std::unexpected(std::string("Team enrollment requires a secure HTTPS hosted directory."));
  unavailable.company_sign_in = true;
  unavailable.workspaces = companies({{"w1", "Acme"}});
  const Request r = view(unavailable).request;
  EXPECT_EQ(r.unavailable, "Team enrollment requires a secure HTTPS hosted directory.");
  EXPECT_FALSE(r.register_enabled || r.manual_enabled || r.key_enabled);
}

// Cancel is offered while the request is being prepared or waits for approval, and withdrawn once
// cancelling or finishing has begun. Instructions have no progress line; the section shows an
// intro and an expiry for them instead.
TEST(RegistrationCard, RequestSectionWhileARequestRuns) {
  struct Case {
    const char* what;
    enrollment::EnrollmentPhase<Instructions> phase;
    std::optional<std::string> progress;
    bool cancel;
  };
  const Case cases[] = {
      {"requesting", enrollment::PhaseRequesting{}, "Preparing secure company registration…", true},
      {"cancelling", enrollment::PhaseCancelling{}, "Cancelling company Host registration…", false},
      {"finishing", enrollment::PhaseFinishing{}, "Finishing company Host registration…", false},
      {"instructions", Instructions{.code = "ABCD"}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    Inputs in = idle_inputs();
    in.phase = c.phase;
    const Request r = view(in).request;
    EXPECT_EQ(r.progress, c.progress) << c.what;
    EXPECT_EQ(r.cancel_shown, c.cancel) << c.what;
    EXPECT_FALSE(view(in).name_row) << c.what;
  }

  Inputs in = idle_inputs();
  // The window is 1'060'000 - 1'000'000 = 60'000 ms, exactly one minute; the second request, 1 ms
  // longer, reads as two.
  in.now_ms = 1'000'000;
  in.phase = Instructions{.code = "ABCD", .page = "https://p", .fingerprint = "ff", .expires_at_ms = 1'060'000};
  Request r = view(in).request;
  EXPECT_FALSE(r.employee);
  EXPECT_EQ(r.intro,
            "Finish registration on the approval page opened in your browser. The approval page creates a new "
            "company Host asset.");
  EXPECT_EQ(r.expiry, "Approval window: about 1 minute remaining.");
  // Only an absent company name means approval on another device.
  in.phase = Instructions{.workspace_name = "", .expires_at_ms = 1'060'001};
  // An empty company name still selects the employee route, which leaves the gap before the full
  // stop in the intro.
  r = view(in).request;
  EXPECT_TRUE(r.employee);
  EXPECT_EQ(r.intro, "Registering this computer with . Checking company authorization…");
  EXPECT_EQ(r.expiry, "Approval window: about 2 minutes remaining.");
}

// Remaining time is the expiry minus the current time, rounded up to whole minutes: 60'000 ms
// gives 1, 60'001 gives 2 and 1 gives 1. Nothing left, or less than nothing, reads as expired.
TEST(RegistrationCard, ExpiryLine) {
  // The extremes guard the arithmetic. kMax - (-kMax) does not fit in 64 bits and must yield the
  // same text as kMax - 0. Both show kMax / 60'000 with the fraction dropped, 153722867280912,
  // where the ordinary cases round up.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::pair<std::int64_t, std::int64_t>, std::string> cases[] = {
      {{60000, 0}, "Approval window: about 1 minute remaining."},
      {{60001, 0}, "Approval window: about 2 minutes remaining."},
      {{1, 0}, "Approval window: about 1 minute remaining."},
      {{0, 0}, "The registration request has expired. Cancel and request again."},
      {{5, 10}, "The registration request has expired. Cancel and request again."},
      {{kMax, 0}, "Approval window: about 153722867280912 minutes remaining."},
      // A clock before the epoch reads as the latest time: expired.
      {{60000, kMax}, "The registration request has expired. Cancel and request again."},
      {{kMax, -kMax}, "Approval window: about 153722867280912 minutes remaining."},
  };
  for (const auto& [at, text] : cases)
    EXPECT_EQ(settings_view::company_request_expiry_label(at.first, at.second), text) << at.first << " " << at.second;
}

// An ID is 1 to 128 ASCII letters, digits, underscores or hyphens. A key is exactly 64 lowercase
// hex digits; a length of 63 or 65, a capital A or a g is each enough to fail it.
TEST(RegistrationCard, CompanyIdAndKeyRules) {
  const std::pair<std::string, bool> ids[] = {
      {"acme_Corp-9", true}, {std::string(128, 'a'), true}, {std::string(129, 'a'), false},
      {"", false},           {"acme.corp", false},          {"acme corp", false},
      {"ac\tme", false},     {"회사", false},
  };
  for (const auto& [id, ok] : ids) EXPECT_EQ(company_id_valid(id), ok) << id;
  const std::pair<std::string, bool> keys[] = {
      {kKey, true},
      {std::string(63, 'c'), false},
      {std::string(65, 'c'), false},
      {"A" + std::string(63, 'c'), false},
      {std::string(63, 'c') + "g", false},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
  };
  for (const auto& [key, ok] : keys) EXPECT_EQ(registration_key_valid(key), ok) << key;
}

TEST(RegistrationCard, ComputerNameToRegisterWith) {
  std::string non_bmp_64;
  // Each of these characters takes four bytes in UTF-8 and two UTF-16 units, so 64 of them make
  // 256 bytes but 128 units. The name is accepted below, which rules out counting the limit of 128
  // in bytes.
  for (int i = 0; i < 64; ++i) non_bmp_64 += "😀";
  struct Case {
    const char* what;
    // An empty text is a host file without a saved name, which lets the fallback through; a saved
    // name that is invalid is an error and does not fall back.
    std::string host_file;
    std::string fallback;
    std::expected<std::string, std::string_view> name;
  };
  const Case cases[] = {
      {"saved name", "name = Desk 1\n", "fallback", "Desk 1"},
      {"no saved name: fallback", "", "fallback", "fallback"},
      {"no name at all", "", "", std::unexpected("Enter a valid Computer Name before registering this computer.")},
      {"129 characters", "name = " + std::string(129, 'n') + "\n", "fallback",
       std::unexpected("Enter a valid Computer Name before registering this computer.")},
      {"128 characters", "name = " + std::string(128, 'n') + "\n", "fallback", std::string(128, 'n')},
      {"a tab", "name = a\tb\n", "fallback",
       std::unexpected("Enter a valid Computer Name before registering this computer.")},
      {"64 non-BMP characters", "name = " + non_bmp_64 + "\n", "fallback", non_bmp_64},
  };
  for (const auto& c : cases) {
    Profile p;
    write_file(p.paths.host, c.host_file);
    const auto state = p.load();
    EXPECT_EQ(settings_view::company_host_registration_name(state, c.fallback), c.name) << c.what;
  }

  // Builds up two blocked states on one name. A field error is reported by itself, but once an
  // unsaved edit is added the advice changes to saving first, though the field error is still
  // there.
  Profile p;
  write_file(p.paths.host, "name = Desk\n");
  auto state = p.load();
  state.field_errors[{"name", SettingsTarget::Host}] = "computer name must not contain control characters";
  EXPECT_EQ(settings_view::company_host_registration_name(state, "x").error(),
            "Fix the Computer Name error before registering this computer.");
  state.edits[{"name", SettingsTarget::Host}] = "Desk 2";
  EXPECT_EQ(settings_view::company_host_registration_name(state, "x").error(),
            "Save Computer Name before registering this computer.");

  // Settings that cannot be read are an error of their own even with a fallback at hand, so the
  // fallback does not hide a saved name that failed to load.
  Profile unreadable;
  fs::create_directories(unreadable.paths.host);  // a folder where the file should be
  EXPECT_EQ(settings_view::company_host_registration_name(unreadable.load(), "x").error(),
            "Computer Name could not be loaded. Fix the Host settings error first.");
}

// A lone company is selected whatever was chosen before. With several, a choice survives only if
// its id is still listed, and none is picked on the user's behalf. An empty list clears the
// selection.
TEST(RegistrationCard, SelectedCompanyFollowsTheList) {
  struct Case {
    std::optional<std::string> before;
    std::vector<Workspace> list;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"w9", companies({{"w1", "Acme"}}), "w1"},
      {std::nullopt, companies({{"w1", "Acme"}}), "w1"},
      {"w9", companies({{"w1", "Acme"}, {"w2", "Beta"}}), std::nullopt},
      {"w2", companies({{"w1", "Acme"}, {"w2", "Beta"}}), "w2"},
      {std::nullopt, companies({{"w1", "Acme"}, {"w2", "Beta"}}), std::nullopt},
      {"w1", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto selected = c.before;
    settings_view::reconcile_company_workspace(selected, c.list);
    EXPECT_EQ(selected, c.after) << c.before.value_or("-");
  }
}

// ---- drawing ----

struct Card {
  // profile has to come first, because settings is loaded from its paths in the constructor. The
  // buffers that draw edits are kept here as well, so that typing lasts from frame to frame.
  Profile profile;
  SettingsState settings;
  std::string company_id;
  qv::Secret key;
  std::optional<std::string> selected;
  Inputs in = idle_inputs();
  std::optional<Action> action;

  // The comma operator writes the host file before loading it, all inside the initializer of
  // settings.
  Card() : settings((write_file(profile.paths.host, "name = Desk\n"), profile.load())) {}

  // Order matters: the selection is reconciled before it is copied into the inputs, and the checks
  // run on the typed text as it stood before this draw. What the user changes during draw reaches
  // the view in the next frame.
  void frame() {
    settings_view::reconcile_company_workspace(selected, in.workspaces);
    in.selected_workspace = selected;
    in.company_id_ok = company_id_valid(company_id);
    in.key_ok = registration_key_valid(key.view());
    in.name = settings_view::company_host_registration_name(settings, "fallback");
    std::optional<Action> out;
    // The trailing callback supplies the authority for registering with a company; manual approval
    // takes its authority from in.availability instead.
    draw(view(in), in, Buffers{settings, company_id, key, selected}, out, [] { return std::string("https://e/"); });
    // Frames without a request leave the last action in place, so it can be read after a click
    // that spans several frames. A test that expects a second one resets it first.
    if (out) action = std::move(out);
  }
};

// Null when there is no action or it is of another kind. The pointer leads into the optional it
// was given, so it goes stale once that action is reset or replaced.
const actions::StartCompanyHostEnrollment* start_of(const std::optional<Action>& a) {
  return a ? std::get_if<actions::StartCompanyHostEnrollment>(&*a) : nullptr;
}

// Brings the control recorded under `label` into view and clicks it: whether one was there.
template <class Body>
bool press_on_card(testing::HeadlessUi& ui, std::string_view label, Body& body) {
  const Recorded* control = ui.scroll_to(label, body);
  if (control) ui.click(control->center(), body);
  return control != nullptr;
}

TEST(RegistrationCardDraw, KeyRegistrationMovesTheKeyIntoTheAction) {
  // Return in the key field sends the key as the button does.
  for (const bool by_return : {true, false}) {
    SCOPED_TRACE(by_return ? "Return" : "button");
    testing::HeadlessUi ui;
    Card card;
    auto body = [&] { card.frame(); };
    ASSERT_TRUE(press_on_card(ui, "Advanced registration: company ID and key", body));
    ui.type("Company ID", "acme-1", testing::HeadlessUi::End::Enter, body);

    // An upper-case key leaves the button disabled; Return sends nothing and keeps the key.
    const std::string upper = "A" + std::string(63, 'c');
    ui.type("64-character registration key", upper, testing::HeadlessUi::End::Enter, body);
    EXPECT_FALSE(card.action);
    EXPECT_TRUE(card.key.equals(upper));
    ASSERT_TRUE(ui.recorder.control("64-character registration key"));
    // The recorder sees one asterisk per character, not the key itself.
    EXPECT_EQ(ui.recorder.control("64-character registration key")->value, std::string(64, '*'));
    const Recorded* by_key = ui.scroll_to("Register with key", body);
    ASSERT_TRUE(by_key);
    EXPECT_FALSE(by_key->enabled);
    ui.click(by_key->center(), body);
    EXPECT_FALSE(card.action);

    card.key.clear();
    if (by_return) {
      ui.type("64-character registration key", kKey, testing::HeadlessUi::End::Enter, body);
    } else {
      card.key.assign(kKey);
      ASSERT_TRUE(press_on_card(ui, "Register with key", body));
    }
    const auto* start = start_of(card.action);
    ASSERT_TRUE(start);
    // Keys belong to the hosted company origin.
    EXPECT_EQ(start->authority, "https://company.quorvel.example/");
    EXPECT_EQ(start->name, "Desk");
    EXPECT_FALSE(start->employee);
    ASSERT_TRUE(start->registration);
    EXPECT_EQ(start->registration->first, "acme-1");
    EXPECT_TRUE(start->registration->second.equals(kKey));
    // The key moves into the action, so none of it stays in the card's buffer, while the company
    // ID is kept.
    EXPECT_TRUE(card.key.empty());
    EXPECT_EQ(card.company_id, "acme-1");
    ui.step(body);
    ASSERT_TRUE(ui.recorder.control("64-character registration key"));
    EXPECT_EQ(ui.recorder.control("64-character registration key")->value, "");
  }
}

// The advanced registration opened from its header gives its company ID field the
// keyboard: what is typed next replaces the ID it held. One Escape in either of its
// fields closes it, as its header does.
TEST(RegistrationCardDraw, TheAdvancedRegistrationTakesTypingAtOnceAndEscapeClosesIt) {
  const std::string header = "Advanced registration: company ID and key";
  testing::HeadlessUi ui;
  Card card;
  auto body = [&] { card.frame(); };
  // Press and release are fed separately with a frame after each, so the interface sees a whole
  // keystroke.
  const auto escape = [&] {
    ui.press(ImGuiKey_Escape, true);
    ui.step(body);
    ui.press(ImGuiKey_Escape, false);
    ui.step(body);
  };
  const auto open = [&] {
    const Recorded* h = ui.recorder.control(header);
    return h && h->checked.value_or(false);
  };
  card.company_id = "acme-0";  // typed before
  ASSERT_TRUE(press_on_card(ui, header, body));
  ui.step(body);  // the field takes the keyboard it asked for
  ImGui::GetIO().AddInputCharactersUTF8("acme-1");
  ui.step(body);
  // Had the old text not been replaced, the result would be both IDs run together.
  EXPECT_EQ(card.company_id, "acme-1") << "the typing went elsewhere";
  escape();
  EXPECT_FALSE(open()) << "Escape in the company ID left the section open";
  EXPECT_FALSE(ui.recorder.control("Company ID"));

  ASSERT_TRUE(press_on_card(ui, header, body));
  ASSERT_TRUE(press_on_card(ui, "64-character registration key", body));
  ImGui::GetIO().AddInputCharactersUTF8("c");
  ui.step(body);
  escape();
  EXPECT_FALSE(open()) << "Escape in the key left the section open";
  EXPECT_TRUE(card.key.empty()) << "the key typed stays behind the closed section";
}

TEST(RegistrationCardDraw, CompanyRegistrationAndManualApproval) {
  testing::HeadlessUi ui;
  Card card;
  card.in.company_sign_in = true;
  card.in.workspaces = companies({{"w1", "Acme"}});
  // This id is not in the list; the first frame replaces it with the lone company's w1, so the
  // button is usable without a choice.
  card.selected = "w0";
  auto body = [&] { card.frame(); };
  ASSERT_TRUE(press_on_card(ui, "Register with company", body));
  const auto* start = start_of(card.action);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->authority, "https://e/");
  EXPECT_EQ(start->employee, std::pair(std::string("w1"), std::string("Acme")));
  EXPECT_FALSE(start->registration);

  // The card keeps its last action, so without this the company request could pass for the manual
  // one.
  card.action.reset();
  ASSERT_TRUE(press_on_card(ui, "Administrator setup", body));
  ASSERT_TRUE(press_on_card(ui, "Open manual approval", body));
  start = start_of(card.action);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->authority, "https://quorvel.example/");
  EXPECT_FALSE(start->employee || start->registration);

  // An unsaved Computer Name keeps every request button disabled and says why.
  card.settings.edits[{"name", SettingsTarget::Host}] = "Desk 2";
  ui.step(body);
  for (const char* label : {"Register with company", "Open manual approval"}) {
    const Recorded* request = ui.scroll_to(label, body);
    ASSERT_TRUE(request) << label;
    EXPECT_FALSE(request->enabled) << label;
  }
  EXPECT_TRUE(ui.recorder.has_text("Save Computer Name before registering this computer."));
}

// Each row finds one button by label and clicks it. A row without an expected action still
// requires the button to be present, so it checks that the click is ignored.
TEST(RegistrationCardDraw, ControlsByState) {
  struct Case {
    const char* what;
    Kind kind;
    HostState host;
    enrollment::EnrollmentPhase<Instructions> phase;
    const char* button;
    std::optional<Action> expected;
  };
  const Case cases[] = {
      {"re-check", Kind::Active, HostState::Running, enrollment::PhaseIdle{}, "Check registration again",
       actions::RefreshCompanyHostRegistration{}},
      {"start", Kind::Active, HostState::Stopped, enrollment::PhaseIdle{}, "Start company host",
       actions::StartManagedHost{}},
      {"stop", Kind::Active, HostState::Running, enrollment::PhaseIdle{}, "Stop company host",
       actions::StopManagedHost{}},
      {"re-register", Kind::NeedsReregistration, HostState::Stopped, enrollment::PhaseIdle{}, "Re-register",
       actions::ResetCompanyHostRegistration{}},
      {"re-register while stopping", Kind::NeedsReregistration, HostState::Stopping, enrollment::PhaseIdle{},
       "Re-register", std::nullopt},
      {"starting", Kind::Active, HostState::Starting, enrollment::PhaseIdle{}, "Starting host…", std::nullopt},
      {"cancel", Kind::NotRegistered, HostState::Stopped, enrollment::PhaseRequesting{}, "Cancel",
       actions::CancelCompanyHostEnrollment{}},
      {"cancel instructions", Kind::NotRegistered, HostState::Stopped, Instructions{.code = "C0DE"}, "Cancel",
       actions::CancelCompanyHostEnrollment{}},
  };
  for (const auto& c : cases) {
    testing::HeadlessUi ui;
    Card card;
    card.in.registration.kind = c.kind;
    card.in.host = c.host;
    card.in.phase = c.phase;
    auto body = [&] { card.frame(); };
    const Recorded* control = ui.scroll_to(i18n::translate(c.button), body);
    ASSERT_TRUE(control) << c.what;
    ui.click(control->center(), body);
    EXPECT_EQ(card.action.has_value(), c.expected.has_value()) << c.what;
    // index compares the kind of action only, not the fields inside.
    if (card.action && c.expected) { EXPECT_EQ(card.action->index(), c.expected->index()) << c.what; }
  }
}

TEST(RegistrationCardDraw, CopyButtonsCopyWhatTheyName) {
  // Without a company name, the code and address sit under the section for another device and the
  // fingerprint is in the open; with one, the fingerprint is found under the registration details.
  const Instructions by_page{.code = "AB-12", .page = "https://quorvel.example/team/activate", .fingerprint = "f00d"};
  Instructions by_employee = by_page;
  by_employee.workspace_name = "Acme";
  struct Case {
    Instructions instructions;
    const char* section;
    const char* button;
    std::string copied;
  };
  const Case cases[] = {
      {by_page, "Approve on another device", "Copy code", "AB-12"},
      {by_page, "Approve on another device", "Copy address", "https://quorvel.example/team/activate"},
      {by_page, nullptr, "Copy fingerprint", "f00d"},
      {by_employee, "Registration details", "Copy fingerprint", "f00d"},
  };
  for (const auto& c : cases) {
    testing::HeadlessUi ui;
    Card card;
    card.in.phase = c.instructions;
    auto body = [&] { card.frame(); };
    if (c.section) {
      ASSERT_TRUE(press_on_card(ui, c.section, body)) << c.section;
    }
    const Recorded* button = ui.scroll_to(c.button, body);
    ASSERT_TRUE(button) << c.button;
    ui.click(button->center(), body);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), c.copied) << c.button;
    EXPECT_FALSE(card.action) << "copying asks nothing of the shell";
  }
}

}  // namespace
}  // namespace qv_launcher::registration_card
