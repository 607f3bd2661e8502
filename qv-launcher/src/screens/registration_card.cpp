/*
 * Decides what the company registration card shows and draws it, in two steps. view() turns the
 * inputs into a View: the registration and host states, the texts, and through request_view the
 * state of a running or possible request. draw() paints that View in the order status, host,
 * request, notices, and writes what was typed or picked into the buffers. It carries out no host
 * or registration work itself: a press fills the one action slot for the caller. Draw with the
 * inputs the View was made from, because the drawing code reads names, companies and availability
 * from them again.
 */
#include "screens/registration_card.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <limits>
#include <ranges>
#include <utility>

#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "domain/enrollment.hpp"
#include "qv_stream/enrollment_files.hpp"
#include "qv_stream/settings_schema.hpp"
#include "screens/settings_row.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/fonts.hpp"
#include "widgets/layout.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::settings_view {

// A single company is selected without asking, replacing whatever was selected. With several, a
// selection survives only while its id is still listed. An empty list clears it too, since none_of
// is true for an empty range.
void reconcile_company_workspace(std::optional<std::string>& selected, std::span<const Workspace> workspaces) {
  if (workspaces.size() == 1) {
    selected = workspaces.front().id;
    return;
  }
  if (selected && std::ranges::none_of(workspaces, [&](const Workspace& w) { return w.id == *selected; }))
    selected.reset();
}

std::string company_request_expiry_label(std::int64_t expires_at_ms, std::int64_t now_ms) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t remaining = 0;
  // Subtracting a negative time can only overflow upwards and subtracting any other only
  // downwards, so the sign of now_ms tells which end to use: far in the future, or long expired.
  if (__builtin_sub_overflow(expires_at_ms, now_ms, &remaining)) remaining = now_ms < 0 ? kMax : kMin;
  if (remaining <= 0) return i18n::translate("The registration request has expired. Cancel and request again.");
  // Rounds up to whole minutes, so a request that is still open never shows 0: 1 ms gives 60000 /
  // 60000 = 1, 60000 ms gives 119999 / 60000 = 1, and 60001 ms gives 2. The comparison comes first
  // because adding 59999 near the maximum would overflow.
  const std::int64_t minutes = (remaining > kMax - 59999 ? kMax : remaining + 59999) / 60000;
  const std::string_view text = minutes == 1 ? "Approval window: about {minutes} minute remaining."
                                             : "Approval window: about {minutes} minutes remaining.";
  // The sentence is translated while it still holds the placeholder, because the catalogue is
  // looked up by the unfilled text.
  return i18n::format_text(i18n::translate(text), {{"minutes", std::to_string(minutes)}});
}

}  // namespace qv_launcher::settings_view

namespace qv_launcher::registration_card {

namespace {

namespace pal = palette;
constexpr Rgba kFingerprintGrey = rgb(0x555553);
constexpr std::string_view kRefreshHover = "등록 상태 다시 확인";

// Fills the first occurrence only and does not look at the inserted value again, so a name that
// itself contains a placeholder stays as written. A text without the placeholder comes back
// unchanged.
std::string replaced(std::string text, std::string_view placeholder, std::string_view value) {
  if (auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
  return text;
}

// The result points into the caller's list and is valid only as long as that list. Null means that
// nothing is selected or that the selected id is not listed.
const Workspace* find_workspace(std::span<const Workspace> list, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  auto it = std::ranges::find(list, *id, &Workspace::id);
  return it == list.end() ? nullptr : &*it;
}

// Relies on Phase listing its values in the same order as the variant's alternatives. Changing one
// order alone would show the wrong phase and make the std::get in request_view throw.
Phase phase_of(const enrollment::EnrollmentPhase<enrollment::CompanyHostInstructions>& p) {
  return static_cast<Phase>(p.index());
}

// Fills only the fields its phase needs and leaves the others at their defaults. The drawing code
// depends on this pairing, for example when it reads progress without a test in the three waiting
// phases.
Request request_view(const Inputs& in) {
  Request r;
  r.phase = phase_of(in.phase);
  switch (r.phase) {
    case Phase::Idle: {
      // Without availability no way of registering is offered, so the reason alone is kept and the
      // company area and buttons are not worked out.
      if (!in.availability) {
        r.unavailable = ui_text(in.availability.error());
        return r;
      }
      const bool name_ok = in.name.has_value();
      // A list that is already there wins over loading, so a reload does not replace the company
      // choice with the loading line.
      if (in.company_sign_in && !in.workspaces.empty()) {
        r.company = in.workspaces.size() == 1 ? CompanyArea::One : CompanyArea::Several;
        const Workspace* chosen = find_workspace(in.workspaces, in.selected_workspace);
        r.company_caption = chosen ? chosen->name : ui_text("Select a company");
        for (const auto& w : in.workspaces) r.company_choices.push_back(w.name);
        // With several companies and none chosen yet, the caption asks for a choice and this stays
        // off.
        r.register_enabled = name_ok && chosen && in.may_start;
      } else if (in.loading) {
        r.company = CompanyArea::Loading;
      } else {
        r.company = in.company_sign_in ? CompanyArea::NoMembership : CompanyArea::SignInPrompt;
      }
      // Neither the key nor the manual way needs a company sign-in or a selected company, so both
      // can be enabled while the area above shows the sign-in prompt.
      r.key_enabled = in.company_id_ok && in.key_ok && name_ok && in.may_start;
      r.manual_enabled = name_ok && in.may_start;
      // One reason is shown at a time and the name comes first: with a bad name and an active
      // host, the host's reason appears only once the name is valid.
      if (!name_ok)
        r.reason = ui_text(in.name.error());
      else if (!in.may_start)
        r.reason = ui_text(
            "Hosting is active or its owner could not be verified. Finish the current session and check Host status "
            "before registering.");
      return r;
    }
    case Phase::Requesting:
      r.progress = ui_text("Preparing secure company registration…");
      r.cancel_shown = true;
      return r;
    case Phase::Instructions: {
      const auto& i = std::get<enrollment::CompanyHostInstructions>(in.phase);
      // A workspace name in the instructions marks a request made through a company sign-in.
      // Without one, the request waits for the approval page, and the card shows the code and the
      // address.
      r.employee = i.workspace_name.has_value();
      r.intro = r.employee ? replaced(ui_text("Registering this computer with {workspace}. Checking company "
                                              "authorization…"),
                                      "{workspace}", *i.workspace_name)
                           : ui_text("Finish registration on the approval page opened in your browser. The approval "
                                     "page creates a new company Host asset.");
      // The expiry arrives unsigned. A value above the signed maximum would turn negative in the
      // cast and read as expired, so it is capped there.
      const auto expiry = i.expires_at_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                              ? std::numeric_limits<std::int64_t>::max()
                              : static_cast<std::int64_t>(i.expires_at_ms);
      r.expiry = settings_view::company_request_expiry_label(expiry, in.now_ms);
      r.code = i.code;
      r.page = i.page;
      r.fingerprint = i.fingerprint;
      r.cancel_shown = true;
      return r;
    }
    // Cancel stays hidden here and while finishing, since cancel_shown keeps its default.
    case Phase::Cancelling:
      r.progress = ui_text("Cancelling company Host registration…");
      return r;
    case Phase::Finishing:
      r.progress = ui_text("Finishing company Host registration…");
      return r;
  }
  return r;
}

// ---- drawing ----

void line(std::string_view text, float size, Rgba color, FontFamily family = FontFamily::Proportional) {
  // The wrap position is measured from the window's left edge, not from the cursor, so the
  // cursor's own x is added to the width that is left.
  ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + ImGui::GetContentRegionAvail().x);
  label(text, TextStyle{family, size, color});
  ImGui::PopTextWrapPos();
}
void muted(std::string_view text) { line(text, 11.5f, pal::kSecondary); }
void information(std::string_view text) { line(text, 11.5f, pal::kWarning); }
void fingerprint_line(std::string_view text) { line(text, 11, kFingerprintGrey, FontFamily::Monospace); }

bool button(std::string_view text, bool enabled, bool primary = false) {
  if (!enabled) ImGui::BeginDisabled();
  ui_icons::ActionButton b(text);
  b.primary = primary;
  // Masked with enabled as well, so callers may ignore the result of a button drawn only to show a
  // state.
  const bool clicked = std::move(b).ui().clicked && enabled;
  if (!enabled) ImGui::EndDisabled();
  return clicked;
}

// A section closed at first, remembered under its translated title; a press on its header
// opens or closes it in the frame of the press.
struct Section {
  // The state after this frame's press, so the caller draws the content in the same frame.
  bool open = false;
  bool opened = false;  // by this frame's press
  ImGuiID id = 0;       // where it is remembered
};

Section section(std::string_view title) {
  const std::string shown = ui_text(title);
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // Taken before PushID, so it is the id of the title in the enclosing scope and close() can use
  // it later. As the title is the translated one, the section has a separate state in each
  // language.
  const ImGuiID id = ImGui::GetID(shown.c_str());
  bool open = storage->GetBool(id, false);
  const ImVec2 size = measure(shown, SEMIBOLD_FAMILY, 12.5f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float arrow = ImGui::GetFontSize();
  const ImVec2 end(at.x + arrow + size.x, at.y + std::max(arrow, size.y));
  ImGui::PushID(shown.c_str());
  const Response r = hit_area("##collapsible", at, end);
  ImGui::PopID();
  // Flipped before the arrow is drawn and the control is recorded, so both show the new state at
  // once.
  if (r.clicked) {
    open = !open;
    storage->SetBool(id, open);
  }
  record_control(shown, at, end, ui_enabled(), {.id = shown, .checked = open});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::RenderArrow(dl, ImVec2(at.x, at.y + (end.y - at.y - arrow) / 2), packed(kFingerprintGrey),
                     open ? ImGuiDir_Down : ImGuiDir_Right, 0.7f);
  paint_text(dl, ImVec2(at.x + arrow, at.y), shown, {SEMIBOLD_FAMILY, 12.5f, kFingerprintGrey});
  ImGui::Dummy(ImVec2(end.x - at.x, end.y - at.y));
  // opened is true only in the frame of a press that opens the section, not one that closes it.
  // This lets a caller move the keyboard into the section once and not hold it there.
  return {open, r.clicked && open, id};
}

bool collapsible(std::string_view title) { return section(title).open; }

// Must run in the window where section() was called, because the storage belongs to the current
// window. The content already drawn stays for this frame and is gone in the next.
void close(const Section& s) { ImGui::GetStateStorage()->SetBool(s.id, false); }

void copy_button(std::string_view text, const std::string& value) {
  if (button(text, true)) ImGui::SetClipboardText(value.c_str());
}

// There is one slot per frame: a later press replaces an earlier one.
void set(std::optional<Action>& slot, Action a) { slot = std::move(a); }

// Reads the warning without a test in the Unverified and Rejected cases, which are the two where
// view() sets it.
void draw_status(const View& v, std::optional<Action>& action) {
  switch (v.registration) {
    case Registration::Checking:
      line(ui_text("Checking the saved company Host registration…"), 12, pal::kSecondary);
      break;
    case Registration::NotRegistered:
      // Returns instead of breaking, so the note about the saved name at the end is left out when
      // there is no registration.
      return;
    case Registration::Registered: {
      const float row_top = ImGui::GetCursorPosY();
      label(ui_text("회사에 등록됨"), TextStyle{SEMIBOLD_FAMILY, 14, pal::kGreen});
      const float after = ImGui::GetCursorPosY();
      // Goes back up to the title's row to place the refresh button at the right edge, its left
      // side one control height before it.
      ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - settings_view::kControlHeight, row_top));
      if (ui_icons::refresh_button(kRefreshHover).clicked) set(action, actions::RefreshCompanyHostRegistration{});
      // Continues below the lower of the title and the button, so the text that follows overlaps
      // neither.
      ImGui::SetCursorPosY(std::max(after, ImGui::GetCursorPosY()));
      space(4);
      muted(ui_text("Registration is complete. Assign members or member groups in company computers. Registration "
                    "alone does not start the Host or confirm that it is online."));
      space(8);
      field_label("PUBLIC HOST FINGERPRINT");
      fingerprint_line(v.fingerprint);
      space(10);
      if (v.start_shown && button("회사 호스트 시작", true, true)) set(action, actions::StartManagedHost{});
      break;
    }
    case Registration::Unverified:
      line(*v.warning, 12, pal::kDanger);
      space(8);
      if (ui_icons::refresh_button(kRefreshHover).clicked) set(action, actions::RefreshCompanyHostRegistration{});
      break;
    case Registration::Rejected:
      line(*v.warning, 14, pal::kDanger);
      line(ui_text("Re-register clears only the rejected Host registration. Computer identity, settings and employee "
                   "access are preserved."),
           14, pal::kText);
      if (v.stop_before_reregister)
        line(ui_text("Stop the Host using the controls below before re-registering."), 14, pal::kText);
      if (button("다시 등록", v.reregister_enabled)) set(action, actions::ResetCompanyHostRegistration{});
      if (ui_icons::refresh_button(kRefreshHover).clicked) set(action, actions::RefreshCompanyHostRegistration{});
      break;
  }
  space(6);
  muted(ui_text("Company computers use the name saved during registration."));
}

// Starting and Stopping are shown as disabled buttons, which cannot return a click, so their
// results are dropped.
void draw_host(const View& v, std::optional<Action>& action) {
  switch (v.host) {
    case HostState::Stopped:
      break;
    case HostState::Starting:
      button("호스트 시작 중…", false);
      break;
    case HostState::Running:
      line(ui_text("The company Host process is running on this computer. Online availability has not been "
                   "confirmed."),
           11.5f, pal::kGreen);
      space(6);
      if (button("회사 호스트 중지", true)) set(action, actions::StopManagedHost{});
      break;
    case HostState::AlreadyRunning:
      label(ui_text("Host already running"), TextStyle{SEMIBOLD_FAMILY, 13, pal::kGreen});
      space(4);
      muted(ui_text("Started by macOS or another Quorvel window. Manage it from the Host menu in the menu bar."));
      break;
    case HostState::Stopping:
      button("호스트 중지 중…", false);
      break;
  }
  if (v.quitting_note) {
    space(6);
    muted(ui_text("Quitting Quorvel requests a safe stop for this Host. Start it here again after reopening."));
  }
}

// Request was worked out from the inputs before drawing, while the buffers change as the fields
// are drawn. Where the difference matters, the code below checks the buffers again.
void draw_idle_request(const Request& r, const Inputs& in, Buffers& b, std::optional<Action>& action,
                       AuthorityReader employee_authority) {
  if (r.unavailable) {
    information(*r.unavailable);
    return;
  }
  switch (r.company) {
    case CompanyArea::Loading:
      muted(ui_text("Loading your active company memberships…"));
      break;
    case CompanyArea::NoMembership:
      muted(ui_text("No active company membership is available for computer registration."));
      break;
    case CompanyArea::SignInPrompt:
      muted(ui_text("Sign in to Quorvel and select a company to register this computer, or use advanced registration "
                    "below."));
      break;
    case CompanyArea::One:
    case CompanyArea::Several: {
      field_label("COMPANY");
      if (r.company == CompanyArea::One) {
        label(r.company_caption, TextStyle{FontFamily::Proportional, 13, pal::kText});
      } else {
        // Each choice carries the company's id beside its name, so companies with the same name
        // stay distinct.
        std::vector<settings_view::Choice> choices;
        for (const auto& w : in.workspaces) choices.push_back({w.id, w.name});
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float w = std::min(ImGui::GetContentRegionAvail().x, 320.0f);
        const ImVec2 end(at.x + w, at.y + settings_view::kControlHeight);
        // A pick goes into the buffers only. The caption and the register button still follow the
        // Request and catch up when the next view() is made.
        if (auto picked = settings_view::select(ImGui::GetID("company-host-team"), at, end,
                                                b.selected_workspace.value_or(""), choices, r.company_caption))
          b.selected_workspace = *picked;
        // The selector was given its rectangle directly; this reserves the same space in the
        // layout.
        ImGui::Dummy(ImVec2(w, settings_view::kControlHeight));
      }
      space(8);
      if (button("회사에 등록", r.register_enabled)) {
        // Looked up again from the buffer, which may have changed a few lines above, so the id and
        // name sent belong together. The authority is read only here, on the press, and not at
        // every frame.
        const Workspace* chosen = find_workspace(in.workspaces, b.selected_workspace);
        if (chosen && in.name)
          set(action, actions::StartCompanyHostEnrollment{.authority = employee_authority(),
                                                          .name = *in.name,
                                                          .employee = std::pair(chosen->id, chosen->name),
                                                          .registration = std::nullopt});
      }
      muted(ui_text("Your verified company sign-in registers this computer immediately. No additional approval is "
                    "required."));
      break;
    }
  }
  space(12);
  if (const Section advanced = section("Advanced registration: company ID and key"); advanced.open) {
    line(ui_text("Use a company ID and administrator-provided registration key when this computer cannot use a "
                 "company sign-in."),
         14, pal::kText);
    field_label("COMPANY ID");
    // Opened from its header, the section's first field takes what is typed next.
    const ImGuiInputTextFlags select = keyboard::take_keyboard_selected(advanced.opened);
    const Response company = large_text_input(
        TextEdit{.id = "##company-host-company-id", .text = &b.company_id, .hint = ui_text("Company ID"), .flags = select});
    space(6);
    field_label("REGISTRATION KEY");
    const Response key_field = masked_field("##company-host-registration-key", b.registration_key,
                                            "64-character registration key", ImGui::GetContentRegionAvail().x);
    // The masked field reports Return as a click.
    const bool entered = key_field.clicked;
    // One Escape in either field closes the section as its header does (the field drops
    // what was typed since it took the keyboard). An Escape elsewhere on the page is the
    // other rows' own.
    if ((company.lost_focus || key_field.lost_focus) && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
      close(advanced);
    // What was typed this frame decides, so neither the button nor Return sends a key it
    // did not check; a key pasted and sent with Return in one frame counts as well.
    const bool sendable = r.manual_enabled && registration_card::company_id_valid(b.company_id) &&
                          registration_card::registration_key_valid(b.registration_key.view());
    // The button also needs key_enabled, which was worked out before this frame's typing. Return
    // goes by sendable alone, and that still covers the name and the host through manual_enabled.
    const bool pressed = button("등록 키로 등록", r.key_enabled && sendable);
    if ((pressed || (entered && sendable)) && in.name && in.availability) {
      // The key leaves the field for the action, and the clear makes sure the field ends up empty
      // whatever the move left. A second try needs the key entered again.
      qv::Secret key = std::move(b.registration_key);
      b.registration_key.clear();
      set(action, actions::StartCompanyHostEnrollment{
                      .authority = enrollment::key_registration_authority(*in.availability),
                      .name = *in.name,
                      .employee = std::nullopt,
                      .registration = std::pair(b.company_id, std::move(key))});
    }
  }
  if (r.reason) information(*r.reason);
  space(6);
  if (collapsible("Administrator setup")) {
    muted(ui_text("Use the manual approval page when employee sign-in is not available on this computer."));
    // Sends neither an employee nor a key, which sets this request apart from the other two; its
    // authority is the available one as it stands.
    if (button("수동 승인 열기", r.manual_enabled) && in.name && in.availability)
      set(action, actions::StartCompanyHostEnrollment{.authority = *in.availability, .name = *in.name});
  }
}

void draw_request(const Request& r, const Inputs& in, Buffers& b, std::optional<Action>& action,
                  AuthorityReader employee_authority) {
  switch (r.phase) {
    case Phase::Idle:
      // Leaves before the cancel button at the end, as there is nothing to cancel yet.
      return draw_idle_request(r, in, b, action, employee_authority);
    case Phase::Requesting:
    case Phase::Cancelling:
    case Phase::Finishing:
      muted(*r.progress);
      break;
    case Phase::Instructions:
      muted(r.intro);
      muted(r.expiry);
      // A request approved through the sign-in keeps its fingerprint in a closed section. On the
      // manual way the user has to compare it with the browser, so it is always in view there.
      if (r.employee) {
        muted(ui_text("Signed-in company registration is approved automatically. Ask an administrator to assign "
                      "access after registration."));
        if (collapsible("Registration details")) {
          muted(ui_text("Public Host fingerprint"));
          fingerprint_line(r.fingerprint);
          copy_button("지문 복사", r.fingerprint);
        }
      } else {
        if (collapsible("Approve on another device")) {
          line(r.code, 18, pal::kText, FontFamily::Monospace);
          copy_button("코드 복사", r.code);
          line(r.page, 11.5f, pal::kAccent);
          copy_button("주소 복사", r.page);
        }
        space(8);
        muted(ui_text("Before approving, compare the public Host fingerprint shown in the browser with this value:"));
        fingerprint_line(r.fingerprint);
        copy_button("지문 복사", r.fingerprint);
      }
      space(8);
      break;
  }
  if (r.cancel_shown && button("취소", true)) set(action, actions::CancelCompanyHostEnrollment{});
}

}  // namespace

Registration registration_of(const startup::CompanyHostRegistrationState& r) {
  using Kind = startup::CompanyHostRegistrationState::Kind;
  switch (r.kind) {
    case Kind::Checking:
      return Registration::Checking;
    case Kind::NotRegistered:
      return Registration::NotRegistered;
    case Kind::Active:
      return Registration::Registered;
    case Kind::Unavailable:
      return Registration::Unverified;
    case Kind::NeedsReregistration:
      return Registration::Rejected;
  }
  // A value outside the listed kinds counts as unverified, so it is not shown as a working
  // registration.
  return Registration::Unverified;
}

HostState host_state_of(host_effects::ManagedHostPhase phase) {
  using P = host_effects::ManagedHostPhase;
  switch (phase) {
    case P::Idle:
      return HostState::Stopped;
    case P::Starting:
      return HostState::Starting;
    case P::Running:
      return HostState::Running;
    case P::RunningElsewhere:
      return HostState::AlreadyRunning;
    case P::Stopping:
      return HostState::Stopping;
  }
  return HostState::Stopped;
}

// Works from its inputs alone, apart from the translated texts. The registration comes first,
// because whether the request part appears depends on it.
View view(const Inputs& in) {
  View v;
  v.registration = registration_of(in.registration);
  v.host = in.host;
  const bool stopped = in.host == HostState::Stopped;
  switch (v.registration) {
    case Registration::Registered:
      v.refresh_shown = true;
      v.fingerprint = in.registration.fingerprint;
      v.start_shown = stopped;
      break;
    case Registration::Unverified:
      v.refresh_shown = true;
      v.warning = ui_text(
          "The company Host registration could not be verified. The saved registration is unchanged. Check your "
          "connection or contact your administrator, then try again.");
      break;
    case Registration::Rejected: {
      v.refresh_shown = true;
      // Revocation is named only when a check result is present and says so. A rejection without
      // one gets the more general sentence about the saved credential.
      const bool revoked = in.registration.checked &&
                           in.registration.checked->status == qv_stream::team_host::RegistrationStatus::Revoked;
      v.warning = ui_text(revoked ? "Company registration was revoked. Re-register this computer to request new "
                                    "company access."
                                  : "The server no longer accepts this computer's saved Host credential. Re-register "
                                    "to request new company access.");
      v.reregister_shown = true;
      // Registering again is possible only with the host stopped. In any other state the button is
      // disabled and the card asks for a stop first.
      v.reregister_enabled = stopped;
      v.stop_before_reregister = !stopped;
      break;
    }
    case Registration::Checking:
    case Registration::NotRegistered:
      break;
  }
  v.saved_name_note = v.registration != Registration::NotRegistered;
  // Left out for a host started elsewhere, which quitting this program does not concern. Otherwise
  // a registered computer shows it even when stopped, and an unregistered one only while its host
  // is not stopped.
  v.quitting_note = in.host != HostState::AlreadyRunning && (v.registration == Registration::Registered || !stopped);
  v.request = request_view(in);
  // A request under way stays visible after the registration has changed: Registered with
  // Finishing still shows it, while Registered with Idle hides it.
  v.request_shown = v.registration == Registration::NotRegistered || v.request.phase != Phase::Idle;
  v.gap_before_request = v.request_shown && v.registration != Registration::NotRegistered;
  // The name can be edited only before a request starts. After that the card shows the name the
  // request was made with, which later edits do not change.
  v.name_row = v.request.phase == Phase::Idle;
  if (!v.name_row) v.computer_line = replaced(ui_text("Computer: {name}"), "{name}", in.request_name);
  for (const auto& n : in.notices) v.notices.push_back(ui_text(n));
  if (in.host != HostState::AlreadyRunning && in.host_status) v.host_status = ui_text(*in.host_status);
  return v;
}

// A failed read and a missing authority both come back as an empty string, so a caller cannot tell
// them apart here.
std::string saved_employee_authority() {
  auto authority = qv_stream::team_enrollment::employee_authority();
  return authority && *authority ? **authority : std::string();
}

// Leaves action as it was when nothing is pressed, so the caller should pass an empty slot each
// frame.
void draw(const View& v, const Inputs& in, Buffers b, std::optional<Action>& action,
          AuthorityReader employee_authority) {
  label(ui_text("COMPANY COMPUTER REGISTRATION"), TextStyle{SEMIBOLD_FAMILY, 13, pal::kText});
  space(4);
  line(ui_text("Register this computer as a company asset. Signed-in company members can register without another "
               "administrator approval. Access is assigned separately. To change its company, an administrator must "
               "unregister it, then you must register it with the new company and assign access again. A computer "
               "in your personal space is not moved or converted."),
       12.5f, pal::kSecondary);
  space(14);
  draw_status(v, action);
  draw_host(v, action);
  // A registered computer with no request under way skips this whole part, including the name row.
  if (v.request_shown) {
    if (v.gap_before_request) space(12);
    if (v.name_row) {
      static constexpr settings_view::SettingsTarget kHostOnly[] = {settings_view::SettingsTarget::Host};
      settings_view::setting_row(b.settings, settings_view::registration_name_field(), kHostOnly,
                                 std::string_view("Also used when registering this computer with a company."));
    } else {
      muted(v.computer_line);
      space(6);
    }
    draw_request(v.request, in, b, action, employee_authority);
  }
  for (const auto& n : v.notices) {
    space(8);
    information(n);
  }
  if (v.host_status) {
    space(8);
    muted(*v.host_status);
  }
}

}  // namespace qv_launcher::registration_card
