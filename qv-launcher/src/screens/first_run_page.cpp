#include "screens/first_run_page.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "screens/legal_documents.hpp"
#include "widgets/color.hpp"
#include "widgets/fonts.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/layout.hpp"
#include "widgets/markdown.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::first_run_page {

namespace {

using first_run::Document;

constexpr float kMaxColumn = 474;
constexpr float kButtonHeight = 48;
constexpr float kRowTextHeight = 66;
constexpr float kViewButtonSide = 44;  // its height, and its width at the least
const ImVec2 kViewerPadding(24, 20);
constexpr Rgba kDisabledFace = rgb(0xBEBEDE);

ImVec4 to_imvec4(Rgba c) { return ImGui::ColorConvertU32ToFloat4(packed(c)); }

// The documents' summaries quote the shipped documents of their language word for word,
// so they are kept beside them per language rather than in the catalogue.
using Summary = std::array<std::vector<Point>, 4>;
const Summary kEnglishSummary{{
    {{"Using Quorvel", "You may use the launcher to reach computers you are allowed to reach."},
     {"Your responsibility", "Keep your sign-in private and connect only with permission."}},
    {{"What we collect", "Your e-mail address, device names and connection records."},
     {"Why", "To sign you in and to connect your computers."},
     {"Where", "Records may be processed outside your country."},
     {"How long", "Until you delete your account, or as the law requires."},
     {"Your rights", "You may ask to see, correct or delete your records."}},
    {{"What you receive", "News about features and offers."},
     {"Your choice", "Basic service does not depend on this choice."}},
    {{"Roles", "Your company decides; Quorvel processes on its behalf."},
     {"Security", "Records are protected in transit and at rest."},
     {"Sub-processors", "Changes are announced before they apply."}},
}};
const Summary kKoreanSummary{{
    {{"Quorvel 이용", "허락된 컴퓨터에 연결하는 데 런처를 사용할 수 있습니다."},
     {"이용자의 책임", "로그인 정보를 지키고 허락을 받은 경우에만 연결하세요."}},
    {{"수집 항목", "이메일 주소, 기기 이름, 연결 기록."},
     {"목적", "로그인과 컴퓨터 연결을 위해 사용합니다."},
     {"처리 장소", "기록은 국외에서 처리될 수 있습니다."},
     {"보관 기간", "계정을 삭제할 때까지 또는 법이 정한 기간 동안."},
     {"이용자의 권리", "기록의 열람, 정정, 삭제를 요청할 수 있습니다."}},
    {{"받는 정보", "기능과 혜택 소식."}, {"선택", "기본 서비스는 이 선택과 관계없습니다."}},
    {{"역할", "회사가 결정하고 Quorvel은 회사를 대신해 처리합니다."},
     {"보안", "기록은 전송 중과 저장 시 보호됩니다."},
     {"수탁자", "변경은 적용 전에 알립니다."}},
}};
const Summary kJapaneseSummary{{
    {{"Quorvel の利用", "許可されたパソコンへの接続にランチャーを使えます。"},
     {"利用者の責任", "サインイン情報を守り、許可がある場合だけ接続してください。"}},
    {{"収集する情報", "メールアドレス、端末名、接続の記録。"},
     {"目的", "サインインとパソコンの接続のため。"},
     {"処理の場所", "記録は国外で処理されることがあります。"},
     {"保存期間", "アカウントを削除するまで、または法令の定める期間。"},
     {"利用者の権利", "記録の開示、訂正、削除を求めることができます。"}},
    {{"受け取る情報", "機能とキャンペーンのお知らせ。"}, {"選択", "基本サービスはこの選択に左右されません。"}},
    {{"役割", "会社が決定し、Quorvel は会社に代わって処理します。"},
     {"安全管理", "記録は通信中も保存時も保護されます。"},
     {"委託先", "変更は適用前にお知らせします。"}},
}};

// The page's texts, translated through the catalogue.
const Texts kEnglish{
    .text = {"Your computer. Within reach.", "Continue familiar work, wherever you are.",
             "I agree to the End User License Agreement.", "I have read the Privacy Policy.",
             "I agree to receive marketing messages.", "Required",
             "Required acknowledgement · collection, use and international transfers",
             "Optional · basic service is unaffected", "View", "Data Processing Agreement", "Agree and get started",
             "Device permissions are explained when a feature needs them.", "Close", "Open full document",
             "Review draft · effective date not set", "End User License Agreement", "Privacy Policy",
             "Data Processing Agreement", "Marketing messages"},
    .summary = kEnglishSummary,
    .welcome = "WELCOME TO QUORVEL",
    .marketing_note = "This preference is saved on this device only. It is not sent to an account or delivery "
                      "channel. You can withdraw this device’s preference in Settings.",
    .save_failed = "Could not save: {error}",
    .unreadable_receipt = "The review record {path} is not readable text; remove it to continue.",
    .misplaced_receipt = "The review record {path} is a folder or a link, not a file; remove it to continue.",
    .denied_receipt = "This user may not read the review record {path} (another user's file, or its permissions "
                      "forbid it); give this user access to it or remove it to continue.",
};

// The English table through the catalogue (each view points into the catalogue's own
// texts, so a table lives as long as the program), with the summaries of the language.
// Korean or Japanese.
Texts translated(i18n::Language language) {
  Texts t = kEnglish;
  const auto in_language = [&](std::string_view& s) {
    if (const i18n::CatalogueRow* row = i18n::catalogue().find(s)) s = i18n::column(*row, language);
  };
  for (auto& s : t.text) in_language(s);
  t.summary = language == i18n::Language::Korean ? kKoreanSummary : kJapaneseSummary;
  for (auto* s : {&t.welcome, &t.marketing_note, &t.save_failed, &t.unreadable_receipt, &t.misplaced_receipt,
                 &t.denied_receipt})
    in_language(*s);
  return t;
}

constexpr std::array<std::pair<std::string_view, i18n::Language>, 3> kLanguageChoices = {{
    {"한국어", i18n::Language::Korean},
    {"English", i18n::Language::English},
    {"日本語", i18n::Language::Japanese},
}};

std::string_view language_name(i18n::Language l) {
  if (l == i18n::Language::Korean) return "한국어";
  if (l == i18n::Language::Japanese) return "日本語";
  return "English";
}

}  // namespace

const Texts& texts(i18n::Language language) {
  static const Texts korean = translated(i18n::Language::Korean);
  static const Texts japanese = translated(i18n::Language::Japanese);
  if (language == i18n::Language::Korean) return korean;
  if (language == i18n::Language::Japanese) return japanese;
  return kEnglish;
}

std::string unreadable_line(const Texts& t, std::string_view path, first_run::ReceiptFault fault) {
  using first_run::ReceiptFault;
  std::string line(fault == ReceiptFault::NotAFile ? t.misplaced_receipt
                   : fault == ReceiptFault::Denied ? t.denied_receipt
                                                   : t.unreadable_receipt);
  const auto at = line.find("{path}");
  if (at != std::string::npos) line.replace(at, 6, path);
  return line;
}

std::string save_error_line(const Texts& t, std::string_view error, i18n::Language language) {
  const std::string reason = i18n::translate(i18n::catalogue(), error, language);
  const i18n::Arg args[] = {{"error", reason}};
  return i18n::fill_placeholders(t.save_failed, args);
}

std::string_view document_title(const Texts& t, Document d) {
  static constexpr std::array<std::size_t, 4> kTitle = {15, 16, 18, 17};
  return t.text[kTitle[static_cast<std::size_t>(d)]];
}

std::string_view full_text(i18n::Language language, Document d) {
  using legal_documents::Text;
  const Text text = d == Document::Eula ? Text::Eula : d == Document::Dpa ? Text::Dpa : Text::Privacy;
  const legal_documents::Language in = language == i18n::Language::Korean     ? legal_documents::Language::Korean
                                       : language == i18n::Language::Japanese ? legal_documents::Language::Japanese
                                                                              : legal_documents::Language::English;
  return legal_documents::markdown(text, in);
}

View view(const Inputs& in) {
  View v;
  v.t = &texts(in.language);
  v.column_width = std::clamp(in.available_width - 24, 0.0f, kMaxColumn);
  v.margin = std::max(0.0f, std::round((in.available_width - v.column_width) / 2 * 32) / 32);
  v.language_name = language_name(in.language);
  v.rows = {Row{v.t->text[2], v.t->text[5], Document::Eula}, Row{v.t->text[3], v.t->text[6], Document::Privacy},
            Row{v.t->text[4], v.t->text[7], Document::Marketing}};
  v.start_enabled = in.eula_agreed && in.privacy_acknowledged;
  if (in.unreadable_receipt)
    v.error_line = unreadable_line(*v.t, *in.unreadable_receipt, in.receipt_fault);
  else if (in.error)
    v.error_line = save_error_line(*v.t, *in.error, in.language);
  if (in.viewer) {
    v.document = in.viewer;
    v.document_title = document_title(*v.t, *in.viewer);
    v.document_version = first_run::version(*in.viewer);
    v.full_document = in.full_document;
    if (in.full_document) v.full_text = full_text(in.language, *in.viewer);
  }
  return v;
}

namespace {

// A toolkit button labelled `text`, recorded under it; `id` keeps it apart from others.
bool recorded_button(std::string_view text, std::string_view id, ImVec2 size = ImVec2(0, 0)) {
  const bool clicked = ImGui::Button((std::string(text) + "##" + std::string(id)).c_str(), size);
  keyboard::tab_stop();
  record_control(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ui_enabled(), {.id = id});
  return clicked;
}

void open_document(first_run::State& s, Document d) {
  s.viewer = d;
  s.full_document = false;
}

// A row: the box, the title that flips it, the subtitle, and "View".
void document_row(const View& v, const Row& row, bool& checked, first_run::State& s, int index) {
  ImGui::PushID(index);
  const float width = ImGui::GetContentRegionAvail().x;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // As wide as its label and the frame's padding need, so the toolkit centres the label
  // in every language (a narrower button starts it at the left padding and lets it run
  // into the right one).
  const std::string_view view_text = v.t->text[8];
  const float view_width =
      std::max(kViewButtonSide, ImGui::CalcTextSize(view_text.data(), view_text.data() + view_text.size()).x +
                                    2 * ImGui::GetStyle().FramePadding.x);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(3, 3));  // an 18-point box at the toolkit's font size
  ImGui::Checkbox("##review", &checked);
  keyboard::tab_stop();
  ImGui::PopStyleVar();
  ImGui::SameLine();
  const float text_width = std::max(width - view_width - spacing, 0.0f);
  ImGui::BeginGroup();
  const float top = ImGui::GetCursorScreenPos().y;
  space(7);
  const ImVec2 title_at = ImGui::GetCursorScreenPos();
  label(row.title, TextStyle{FontFamily::Proportional, 13, palette::kText});
  const ImVec2 title_size = measure(row.title, FontFamily::Proportional, 13);
  // The box before it is the row's stop for the keyboard.
  if (hit_area("##row-title", title_at, ImVec2(title_at.x + std::min(title_size.x, text_width), title_at.y + title_size.y),
               keyboard::StopKind::None)
          .clicked)
    checked = !checked;
  label(row.subtitle, TextStyle{FontFamily::Proportional, 11, palette::kSecondary});
  // The column is at least 66 high whatever the texts; the toolkit's spacing after the
  // last item is not part of it.
  const float below = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y;
  ImGui::SetCursorScreenPos(ImVec2(title_at.x, below));
  ImGui::Dummy(ImVec2(text_width, std::max(top + kRowTextHeight - below, 0.0f)));
  ImGui::EndGroup();
  ImGui::SameLine(std::max(width - view_width, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(palette::kAccent));
  if (recorded_button(view_text, "view", ImVec2(view_width, kViewButtonSide))) open_document(s, row.document);
  ImGui::PopStyleColor();
  ImGui::PopID();
}

}  // namespace

Result draw(const View& v, first_run::State& s) {
  Result result;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + v.margin);
  ImGui::BeginChild("first-run-welcome", ImVec2(v.column_width, 0), false, ImGuiWindowFlags_NoScrollbar);
  space(54);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  brand::paint_logo(top, ImVec2(top.x + 156, top.y + 34));
  ImGui::SetCursorScreenPos(ImVec2(top.x + std::max(v.column_width - 112, 0.0f), top.y));
  ImGui::SetNextItemWidth(112);
  // The theme's windows have no padding: the list would clip its first and last lines.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  const bool listed = ImGui::BeginCombo("##first-run-language", std::string(v.language_name).c_str());
  ImGui::PopStyleVar();
  // While open, the last item is the list's window.
  if (!listed) keyboard::tab_stop();
  record_control(v.language_name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true,
                 {.id = "first-run-language", .value = v.language_name});
  if (listed) {
    const float half_gap = ImGui::GetStyle().ItemSpacing.y / 2;  // a choice's hit area reaches into the gaps
    for (const auto& [name, language] : kLanguageChoices) {
      if (ImGui::Selectable(std::string(name).c_str(), name == v.language_name) && name != v.language_name)
        result.language = language;
      keyboard::tab_stop(keyboard::StopKind::Option);
      if (name == v.language_name) keyboard::start_list_here();
      record_control(name, ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y + half_gap),
                     ImVec2(ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y - half_gap), true,
                     {.id = "first-run-language-choice", .checked = name == v.language_name});
    }
    ImGui::EndCombo();
  }
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 34));
  space(38);
  label(v.t->welcome, TextStyle{FontFamily::Proportional, 10, palette::kSecondary});
  space(3);
  label(v.t->text[0], TextStyle{SEMIBOLD_FAMILY, 26, palette::kText});
  label(v.t->text[1], TextStyle{FontFamily::Proportional, 13, palette::kSecondary});
  space(23);
  ImGui::Separator();

  document_row(v, v.rows[0], s.eula_agreed, s, 0);
  document_row(v, v.rows[1], s.privacy_acknowledged, s, 1);
  document_row(v, v.rows[2], s.marketing, s, 2);

  ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(palette::kSecondary));
  if (recorded_button(v.t->text[9], "dpa")) open_document(s, Document::Dpa);
  ImGui::PopStyleColor();
  space(6);

  ui_icons::ActionButton start(v.t->text[10]);
  start.label = std::string(v.t->text[10]);  // the page's own table, not the catalogue
  start.primary = true;
  start.full_width = true;
  start.corner_radius = 12;
  start.height = kButtonHeight;
  ImGui::BeginDisabled(!v.start_enabled);
  const Response pressed = std::move(start).ui();
  ImGui::EndDisabled();
  if (!v.start_enabled) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(pressed.min, pressed.max, packed(kDisabledFace), 12);
    paint_text_centred(dl, ImVec2((pressed.min.x + pressed.max.x) / 2, (pressed.min.y + pressed.max.y) / 2),
                       v.t->text[10], TextStyle{SEMIBOLD_FAMILY, 14, palette::kWhite});
  }
  result.start = v.start_enabled && pressed.clicked;
  space(6);
  label(v.t->text[11], TextStyle{FontFamily::Proportional, 11, palette::kSecondary});
  if (v.error_line) {
    // A long error (a path, a system reason) wraps inside the column.
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + ImGui::GetContentRegionAvail().x);
    label(*v.error_line, TextStyle{FontFamily::Proportional, 12, palette::kDanger});
    ImGui::PopTextWrapPos();
  }
  space(24);
  ImGui::EndChild();
  draw_document(v, s);
  return result;
}

void draw_document(const View& v, first_run::State& s) {
  if (!v.document) return;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float width = std::clamp(vp->WorkSize.x - 80, 240.0f, 620.0f);
  if (!ImGui::IsPopupOpen("first-run-document")) ImGui::OpenPopup("first-run-document");
  // Centred on the window at every frame, on whole points: an auto-placed modal moves
  // by a point each time it opens.
  const ImVec2 size(width + 2 * kViewerPadding.x, 0);
  ImGui::SetNextWindowSize(size);
  ImGui::SetNextWindowPos(ImVec2(std::floor(vp->WorkPos.x + vp->WorkSize.x / 2), std::floor(vp->WorkPos.y + vp->WorkSize.y / 2)),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kViewerPadding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12);
  bool open = true;
  // The panel is sized to the window; the frame after a resize still measures what the
  // last one laid out, so it may overflow for that frame, without a bar.
  const bool shown = ImGui::BeginPopupModal(
      "first-run-document", &open,
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
          ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(2);
  if (!shown) {
    s.viewer.reset();
    return;
  }
  // The toolkit fades the dim in over several frames; the launcher draws only on
  // events, so a still window kept a faint dim. The page behind is dimmed at once.
  ImGui::GetCurrentContext()->DimBgRatio = 1.0f;
  bool close = false;
  label(v.document_title, TextStyle{SEMIBOLD_FAMILY, 17, palette::kText});
  const std::string_view close_text = v.t->text[12];
  const float close_width = ImGui::CalcTextSize(close_text.data(), close_text.data() + close_text.size()).x +
                            2 * ImGui::GetStyle().FramePadding.x;
  ImGui::SameLine(kViewerPadding.x + std::max(width - close_width, 0.0f));  // at the content's right edge
  if (recorded_button(close_text, "close") ||
      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)))
    close = true;
  label(v.t->text[14], TextStyle{FontFamily::Proportional, 12, palette::kSecondary});
  label(v.document_version, TextStyle{FontFamily::Proportional, 11, palette::kSecondary});
  ImGui::Separator();
  const float height = std::max(vp->WorkSize.y - 230, 180.0f);
  const std::string region = "first-run-doc" + std::to_string(static_cast<int>(*v.document)) +
                             (v.full_document ? "-full" : "-summary");
  // The full document also takes its button's row: the panel keeps its height, and so its place.
  const float full_height = height + ImGui::GetFrameHeightWithSpacing();
  ImGui::BeginChild(region.c_str(), ImVec2(width, v.full_document ? full_height : height), false,
                    ImGuiWindowFlags_NoScrollbar);
  if (v.full_document) {
    markdown::draw(markdown::parse(v.full_text), width);
  } else {
    ImGui::PushTextWrapPos(width);
    for (const Point& p : v.t->summary[static_cast<std::size_t>(*v.document)]) {
      label(p.heading, TextStyle{SEMIBOLD_FAMILY, 13, palette::kText});
      ImGui::TextUnformatted(p.paragraph.data(), p.paragraph.data() + p.paragraph.size());
      space(8);
    }
    if (*v.document == Document::Marketing)
      ImGui::TextUnformatted(v.t->marketing_note.data(), v.t->marketing_note.data() + v.t->marketing_note.size());
    ImGui::PopTextWrapPos();
  }
  ImGui::EndChild();
  if (!v.full_document && recorded_button(v.t->text[13], "full")) s.full_document = true;
  // A click outside the panel closes it, as Escape does.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
      !ImGui::IsMouseHoveringRect(ImGui::GetWindowPos(),
                                  ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                         ImGui::GetWindowPos().y + ImGui::GetWindowSize().y),
                                  false))
    close = true;
  if (close || !open) {
    s.viewer.reset();
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace qv_launcher::first_run_page
