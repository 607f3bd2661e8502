/*
 * Decides what the sign-in panel shows and paints it, and paints the setup chooser. login_view
 * reduces LoginInputs to a LoginView holding one mode, its texts and which controls are live;
 * draw_login paints that mode and reports clicks as an Action for the caller to carry out. While
 * painting it writes only to the EmailLogin it is given, so a change made there reaches the view
 * when the next one is built. An Action set later in a frame replaces an earlier one, which makes
 * the drawing order a matter of priority.
 */
#include "screens/account_view.hpp"

#include <imgui.h>

#include <algorithm>

#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "qv/text.hpp"
#include "qv_net/origins.hpp"
#include "qv_signal/login_native.hpp"
#include "widgets/color.hpp"
#include "widgets/fonts.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/layout.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::account_view {

namespace {

// Limit of the idle card's field only; the e-mail step of the running flow takes kMaxEmailBytes.
constexpr std::size_t kMaxIdleEmailChars = 254;
constexpr std::size_t kCodeChars = 6;
constexpr std::string_view kSignOutIncomplete = "Sign-out incomplete.";
// The length of the sentence above, 20 characters. A larger number would make login_view miss the
// notice when it holds that sentence alone.
constexpr std::size_t kSignOutNoticeMin = 20;
constexpr std::string_view kExampleEmail = "name@example.com";
constexpr std::string_view kGuestHint =
    "회사에서 보낸 원래 초대를 브라우저에서 먼저 수락하세요. 이후 초대받은 이메일로 게스트 로그인하세요.";

// The order must follow the alternatives of EmailStep, whose index arrives as LoginInputs::step.
// Completing has to stay last, because login_view caps larger indexes to it.
enum StepKind : std::size_t { Preparing, EnterEmail, EnterCode, AcceptTerms, Completing };

// Only these survive under an idle card; stale progress texts do not linger there. A
// company sign-in the disk refused ends the sign-in too, and must say why where it ended;
// a guest sign-in refused over an unreadable company record says why where it was pressed.
bool idle_notice(std::string_view text) {
  // The prefixes are English, so they are compared with the key of the text and not with the text
  // as given. Rewording one of these messages where it is produced means changing it here too, or
  // the idle card stops showing it.
  const std::string_view n = i18n::key_of(text);
  return n.starts_with("Sign in failed:") || n.starts_with("Team access remains saved") ||
         n.starts_with("Company sign-in expired") || n.starts_with("Could not save company sign-in:") ||
         n.starts_with("Could not check saved company access:") ||
         n.starts_with("The company access saved on this computer cannot be read:");
}

std::string trimmed(std::string_view s) { return std::string(qv::text::trim(s)); }

// A sign-in notice in the interface language; a failure's reason is translated after
// its prefix where the catalogue knows it.
std::string translated_notice(std::string_view n) {
  // "Sign in failed: timeout" is split so that "timeout" is looked up alone and then put into the
  // translated sentence. The trailing space belongs to the prefix; without it the reason would
  // begin with a blank and be looked up under another key.
  constexpr std::string_view kFailed = "Sign in failed: ";
  if (n.starts_with(kFailed))
    return i18n::format_text("Sign in failed: {reason}", {{"reason", i18n::translate(n.substr(kFailed.size()))}});
  return i18n::translate(n);
}

}  // namespace

// The checks run from strongest to weakest: an incomplete sign-out, then no sign-in running, then
// Google, then the e-mail steps. Each of the first three returns early, so the fields of the later
// modes keep their defaults.
LoginView login_view(const LoginInputs& in) {
  LoginView v;
  // 32 is taken off for margins before the clamp: 400 available gives 368, 1000 gives 460. Below
  // 252 the result stays at 220, which can be wider than the space there is.
  v.width = std::clamp(in.available_width - 32, 220.0f, 460.0f);
  const std::string& line = in.notice.empty() ? in.status : in.notice;
  if (const std::string_view n = i18n::key_of(line);
      n.size() >= kSignOutNoticeMin && n.starts_with(kSignOutIncomplete)) {
    // Tested before pending, so this mode wins even while a sign-in runs. The notice is set here
    // without condition, and draw_login dereferences it on that ground.
    v.mode = Mode::SignOutIncomplete;
    v.notice = i18n::translate(line);
    return v;
  }
  if (!in.pending) {
    v.mode = Mode::Idle;
    v.idle_email_valid = email_input_valid(trimmed(in.email));
    // The line may be the window's general status, hence the filter. A sign-in notice that passes
    // takes the first place and pushes the account notice to its own line; otherwise the account
    // notice moves up into the first place.
    if (idle_notice(line)) {
      v.notice = translated_notice(line);
      v.notice_alert = true;
      if (!in.account_notice.empty()) v.account_notice = in.account_notice;
    } else if (!in.account_notice.empty()) {
      v.notice = in.account_notice;
      v.notice_alert = true;
    }
    return v;
  }
  // While it runs, the sign-in's own notice is a step's complaint; the status line its progress.
  if (!line.empty()) v.notice = translated_notice(line);
  // Red only for the sign-in's own notice; progress taken from the status line keeps the normal
  // text colour.
  v.notice_alert = !in.notice.empty();
  if (in.google) {
    v.mode = in.page_present ? Mode::GooglePageReady : Mode::GooglePreparing;
    return v;
  }
  v.mode = Mode::EmailFlow;
  v.guest_block = in.guest;
  v.busy = in.busy;
  // A step of 7 is cut to 4 and lands in the default case with Completing, so an unknown step
  // still offers a retry. Preparing sets neither field nor button, and email_flow then draws only
  // its text and the cancel block.
  switch (std::min<std::size_t>(in.step, Completing)) {
    case Preparing:
      v.step_text = "Preparing email sign-in…";
      break;
    case EnterEmail:
      v.step_text = "Enter your email address";
      v.field = Field::Email;
      // Held back while busy, when the field is drawn disabled. email_flow clears focus_field only
      // when it takes the focus, so the wish is not used up by a busy frame.
      v.take_focus = in.take_focus && !in.busy;
      v.button = "코드 보내기";
      v.button_enabled = email_input_valid(trimmed(in.email));
      break;
    case EnterCode:
      v.step_text = "Enter the six-digit code sent to your email";
      v.field = Field::Code;
      v.take_focus = in.take_focus && !in.busy;
      v.button = "코드 확인";
      // Only a trimmed copy is checked; the text in the field stays as typed.
      v.button_enabled = qv_signal::login::native_email_code_valid(trimmed(in.code));
      break;
    case AcceptTerms:
      v.step_text = "Create your Quorvel account";
      v.button = "계정 만들고 로그인";
      v.button_enabled = in.accept_terms;
      v.terms_links = true;
      v.terms_link = i18n::format_text("Terms of Service ({terms})", {{"terms", in.terms_version}});
      v.privacy_link = i18n::format_text("Privacy Policy ({privacy})", {{"privacy", in.privacy_version}});
      // The versions appear in the link texts alone; both addresses are the same for every
      // version.
      v.terms_url = std::string(qv_net::kHostedAccountOrigin) + "/ko/terms";
      v.privacy_url = std::string(qv_net::kHostedAccountOrigin) + "/ko/privacy";
      break;
    default:
      v.step_text = "Completing sign-in…";
      v.button = "재시도";
      // Enabled here without condition, but email_flow disables the whole step while busy, so a
      // retry can be pressed only once the attempt has stopped.
      v.button_enabled = true;
      break;
  }
  return v;
}

// A positive width is an upper limit that the button fills. The limit object has to be alive
// during ui(), which is why that branch makes its own call.
bool accent_button(std::string_view label, float width) {
  ui_icons::ActionButton button(label);
  button.primary = true;
  button.corner_radius = 10;
  button.full_width = width > 0;
  if (width > 0) {
    MaxWidth limit(width);
    return std::move(button).ui().clicked;
  }
  return std::move(button).ui().clicked;
}

namespace {

// Wrap position 0 means the right edge of the content region. The text is drawn as given, so
// callers translate it first.
void plain(std::string_view text, float size = 13, Rgba color = palette::kText) {
  ImGui::PushTextWrapPos(0);
  label(text, TextStyle{FontFamily::Proportional, size, color});
  ImGui::PopTextWrapPos();
}

// The in-progress states end with "Cancel" and, under it, the notice. One Escape cancels
// as the button does, from a step's field too.
void cancel_block(const LoginView& v, std::optional<Action>& action) {
  space(12);
  // Runs last in each in-progress state, so a cancel replaces a submit or link click from the same
  // frame.
  if (ui_icons::ActionButton("취소").ui().clicked || keyboard::dialog_cancelled()) action = actions::CancelSignIn{};
  if (v.notice) {
    space(12);
    plain(*v.notice, 13, v.notice_alert ? palette::kDanger : palette::kText);
  }
}

// The arc covers 4.5 radians, about 258 degrees, and turns by 6 radians a second, roughly one
// round a second. Painting on the draw list does not move the cursor, so the Dummy reserves the 16
// by 16 box and gives SameLine an item to follow.
void spinner_row(std::string_view text) {
  const float t = static_cast<float>(ImGui::GetTime());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->PathArcTo(ImVec2(at.x + 8, at.y + 8), 6, t * 6, t * 6 + 4.5f);
  ImGui::GetWindowDrawList()->PathStroke(packed(palette::kAccent), 0, 2);
  ImGui::Dummy(ImVec2(16, 16));
  if (!text.empty()) {
    ImGui::SameLine();
    label(ui_text(text), TextStyle{FontFamily::Proportional, 13, palette::kText});
  }
}

void email_flow(const LoginView& v, account_effects::EmailLogin& login, std::optional<Action>& action) {
  if (v.guest_block) {
    label(ui_text("게스트로 로그인"), TextStyle{SEMIBOLD_FAMILY, 13, palette::kText});
    plain(ui_text(kGuestHint), 12, palette::kSecondary);
    space(8);
  }
  // Covers the step's text, field, links and button. It is closed before the spinner and the
  // cancel block, so a busy step can still be cancelled.
  ImGui::BeginDisabled(v.busy);
  label(ui_text(v.step_text), TextStyle{SEMIBOLD_FAMILY, 14, palette::kText});
  // Typing goes to the step's field as soon as the step opens, before any click on it.
  if (v.take_focus) {
    // Applies to the next widget, so nothing may be drawn between this and the field. Clearing the
    // flag makes it happen once; otherwise the field would take the keyboard back each frame.
    ImGui::SetKeyboardFocusHere();
    login.focus_field = false;
  }
  if (v.field == Field::Email)
    large_text_input(TextEdit{.id = "##flow-email", .text = &login.email, .hint = std::string(kExampleEmail),
                              .max_chars = kMaxEmailBytes});
  if (v.field == Field::Code)
    large_text_input(TextEdit{.id = "##flow-code", .text = &login.code, .hint = "000000", .max_chars = kCodeChars});
  if (v.terms_links) {
    // ImGui hides what follows "##" but counts it in the widget's id, so the two links stay
    // distinct even if their texts read alike.
    if (ImGui::SmallButton((v.terms_link + "##terms").c_str())) action = actions::OpenUrl{v.terms_url};
    keyboard::tab_stop();
    ImGui::SameLine();
    if (ImGui::SmallButton((v.privacy_link + "##privacy").c_str())) action = actions::OpenUrl{v.privacy_url};
    keyboard::tab_stop();
    const std::string box = ui_text("I agree to the Terms of Service and Privacy Policy.") + "##accept-terms";
    // The view was built before this box is drawn, so a tick made now enables the button in a
    // later frame at the earliest.
    ImGui::Checkbox(box.c_str(), &login.choice);
    keyboard::tab_stop();
  }
  if (!v.button.empty()) {
    ImGui::BeginDisabled(!v.button_enabled);
    // The enabled flag is tested again with the click, so a step whose input is not valid submits
    // nothing whatever the button reports.
    if (ui_icons::ActionButton(v.button).ui().clicked && v.button_enabled) action = actions::SubmitEmailStep{};
    ImGui::EndDisabled();
  }
  ImGui::EndDisabled();
  if (v.busy) spinner_row("");
  cancel_block(v, action);
}

}  // namespace

std::optional<Action> draw_login(const LoginView& v, account_effects::EmailLogin& login) {
  std::optional<Action> action;
  MaxWidth width(v.width);
  // The sign-in page spaces its heading more widely than the other pages' titles.
  label(ui_text("계정"), TextStyle{BOLD_FAMILY, 26, palette::kText});
  space(10);
  wrapped_label(ui_text("Quorvel 계정으로 로그인하세요. 로그인 후 내 공간 또는 소속 회사를 선택할 수 있습니다."),
                TextStyle{FontFamily::Proportional, 13, palette::kSecondary});
  space(24);
  // Leaves before the card is opened: until the sign-out is finished, retrying it is the only
  // thing offered.
  if (v.mode == Mode::SignOutIncomplete) {
    plain(*v.notice, 13, palette::kDanger);
    if (ui_icons::ActionButton("로그아웃 재시도").ui().clicked) action = actions::SignOut{};
    return action;
  }
  support_view::support_reference_card("로그인", palette::kAccent, nullptr, [&] {
    // Each case must leave the switch by break. A return from inside the lambda would skip
    // PopStyleVar and leave the style stack unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 5));
    switch (v.mode) {
      case Mode::Idle: {
        plain(ui_text("이메일 또는 Google로 같은 Quorvel 계정에 로그인합니다. 회사 소속과 컴퓨터 접근 권한은 서버에서 "
                      "확인합니다."));
        space(18);
        if (google_login_button().clicked) action = actions::GoogleSignIn{};
        space(12);
        field_label("Email");
        const Response field = large_text_input(
            TextEdit{.id = "##idle-email", .text = &login.email, .hint = std::string(kExampleEmail),
                     .max_chars = kMaxIdleEmailChars});
        // The field also loses focus on Tab or a click elsewhere, so the Enter key is what tells a
        // submit from merely leaving it.
        const bool entered = field.lost_focus && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
        space(8);
        // Drawn enabled whatever the field holds; with an address that is not valid the click
        // raises no action.
        const bool clicked = accent_button("Send verification code", ImGui::GetContentRegionAvail().x);
        // The field is read again: typing in this frame counts.
        if ((clicked || entered) && email_input_valid(trimmed(login.email))) action = actions::EmailSignIn{};
        space(14);
        plain(ui_text(kGuestHint), 12, palette::kSecondary);
        if (ui_icons::ActionButton("게스트로 로그인").ui().clicked) action = actions::GuestSignIn{};
        if (v.notice) {
          space(12);
          plain(*v.notice, 13, v.notice_alert ? palette::kDanger : palette::kText);
        }
        // login_view sets this only together with notice, so it is a second line and never the
        // first.
        if (v.account_notice) {
          space(8);
          plain(*v.account_notice, 13, palette::kDanger);
        }
        break;
      }
      case Mode::GooglePageReady:
        label(ui_text("Complete Google sign-in"), TextStyle{SEMIBOLD_FAMILY, 17, palette::kText});
        space(10);
        label(ui_text("Quorvel is waiting for the secure sign-in page to finish."),
              TextStyle{FontFamily::Proportional, 12, palette::kSecondary});
        space(18);
        if (accent_button("Open sign-in page again", 230)) action = actions::ReopenSignInPage{};
        cancel_block(v, action);
        break;
      case Mode::GooglePreparing:
        spinner_row("Preparing Google sign-in…");
        cancel_block(v, action);
        break;
      case Mode::EmailFlow:
        email_flow(v, login, action);
        break;
      // Already handled before the card; listed so that the switch names every Mode.
      case Mode::SignOutIncomplete:
        break;
    }
    ImGui::PopStyleVar();
  });
  return action;
}

std::optional<Action> draw_setup_chooser() {
  std::optional<Action> action;
  MaxWidth width(500);
  label(ui_text("How will you use Quorvel?"), TextStyle{BOLD_FAMILY, 25, palette::kText});
  space(8);
  plain(ui_text("Choose where to start. You can use both features and change this choice during setup."), 13,
        palette::kSecondary);
  space(22);
  // The remaining width is passed because accent_button reads 0 as "as wide as the label".
  if (accent_button("Connect to another computer", ImGui::GetContentRegionAvail().x))
    action = actions::ChooseSetupPurpose{SetupPurpose::Connect};
  plain(ui_text("Sign in to access your computers."), 11.5f, palette::kSecondary);
  space(10);
  // Built by hand because accent_button would make it primary; radius and full width are repeated
  // so that both choices have the same shape.
  ui_icons::ActionButton share("회사 컴퓨터로 설정");
  share.corner_radius = 10;
  share.full_width = true;
  if (std::move(share).ui().clicked) action = actions::ChooseSetupPurpose{SetupPurpose::Share};
  plain(ui_text("Register this computer first. An administrator assigns employee access afterward."), 11.5f,
        palette::kSecondary);
  space(14);
  plain(ui_text("You can change this later."), 11.5f, palette::kSecondary);
  return action;
}

}  // namespace qv_launcher::account_view
