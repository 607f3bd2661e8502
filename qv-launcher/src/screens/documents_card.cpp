/*
 * Builds and paints a settings card about the first-run documents, the stored review receipt and
 * the marketing preference. view() turns its inputs into finished strings, choosing a text table
 * by language and formatting the receipt into lines. draw() paints that result each frame and
 * decides little beyond layout. Opening a document goes straight into the shared first-run state,
 * while a withdrawal is only reported in the result for the caller to act on.
 */
#include "screens/documents_card.hpp"

#include <imgui.h>

#include "screens/first_run_page.hpp"
#include "widgets/color.hpp"
#include "widgets/fonts.hpp"
#include "widgets/keyboard.hpp"
#include "widgets/recorder.hpp"
#include "widgets/text.hpp"
#include "widgets/widgets.hpp"

namespace qv_launcher::documents_card {

namespace {

using first_run::Document;

// Holds views, not copies, so the literals or catalogue texts behind them must outlive each table.
// kEnglish fills the fields by position, so their order must match.
struct Texts {
  std::string_view title;
  std::string_view explanation;
  std::string_view record_header;
  std::string_view agreed;
  std::string_view off;
  std::string_view withdraw;
  std::string_view withdrawn;
  std::string_view record;            // a reviewed document's line
  std::string_view withdrawn_record;  // the withdrawal's line
};

constexpr Texts kEnglish{"Documents and marketing preference",
                         "Review drafts · preferences are stored on this device only, without account, server or "
                         "delivery-channel sync.",
                         "This device’s draft review record",
                         "Marketing preference: agreed",
                         "Marketing preference: off",
                         "Withdraw this device’s marketing preference",
                         "Withdrawn",
                         "{document} · {language} · Unix ms: {time}",
                         "{label} · Unix ms: {time}"};

// The English texts through the catalogue, pointing into its own texts.
Texts translated(i18n::Language language) {
  // The English text is itself the lookup key. A text without a catalogue row stays English, so
  // rewording a literal above without its row silently loses the translation.
  Texts t = kEnglish;
  for (auto* s : {&t.title, &t.explanation, &t.record_header, &t.agreed, &t.off, &t.withdraw, &t.withdrawn, &t.record,
                  &t.withdrawn_record})
    if (const i18n::CatalogueRow* row = i18n::catalogue().find(*s)) *s = i18n::column(*row, language);
  return t;
}

// Both translated tables are built on the first call, whatever the language, and C++ guards that
// initialisation between threads. Any other language gets English.
const Texts& texts(i18n::Language language) {
  static const Texts korean = translated(i18n::Language::Korean);
  static const Texts japanese = translated(i18n::Language::Japanese);
  if (language == i18n::Language::Korean) return korean;
  if (language == i18n::Language::Japanese) return japanese;
  return kEnglish;
}

// A missing key shows as a dash, so an incomplete receipt still yields its lines.
std::string value_of(const qv_stream::settings::Conf& receipt, std::string_view key) {
  auto v = receipt.get(key);
  return v ? std::move(*v) : std::string("—");
}

// The `document` slot takes a version for the two reviewed documents but a title for marketing.
// With "2", "en" and "1000" the English line reads "2 · en · Unix ms: 1000".
std::string record_line(const Texts& t, std::string_view document, std::string_view language, std::string_view at) {
  return i18n::fill_placeholders(t.record, {{"document", document}, {"language", language}, {"time", at}});
}

// A plain toolkit button, recorded under its label.
bool button(const std::string& text) {
  const bool clicked = ImGui::Button(text.c_str());
  keyboard::tab_stop();
  // The item rectangle belongs to the last submitted item, so no other item may come between the
  // button and this call.
  record_control(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ui_enabled(), {.id = text});
  return clicked;
}

}  // namespace

View view(const Inputs& in) {
  const Texts& t = texts(in.language);
  const first_run_page::Texts& pages = first_run_page::texts(in.language);
  View v;
  v.title = t.title;
  // The third button opens the Data Processing Agreement and the fourth the marketing
  // document, though the first-run state numbers those two the other way round.
  const Document order[] = {Document::Eula, Document::Privacy, Document::Dpa, Document::Marketing};
  for (std::size_t i = 0; i < 4; ++i)
    v.documents[i] = {std::string(first_run_page::document_title(pages, order[i])), order[i]};
  v.explanation = t.explanation;
  v.record_header = t.record_header;
  // Without a receipt the record stays empty, and draw() then omits its header too.
  if (in.receipt) {
    const auto& r = *in.receipt;
    std::vector<RecordLine> lines;
    lines.push_back({std::string(first_run_page::document_title(pages, Document::Eula)), true});
    lines.push_back({record_line(t, value_of(r, "eula-version"), value_of(r, "eula-language"),
                                 value_of(r, "eula-reviewed-at-unix-ms")),
                     false});
    lines.push_back({std::string(first_run_page::document_title(pages, Document::Privacy)), true});
    lines.push_back({record_line(t, value_of(r, "privacy-version"), value_of(r, "privacy-language"),
                                 value_of(r, "privacy-reviewed-at-unix-ms")),
                     false});
    lines.push_back({record_line(t, first_run_page::document_title(pages, Document::Marketing),
                                 value_of(r, "marketing-language"), value_of(r, "marketing-changed-at-unix-ms")),
                     false});
    // Tested first, so a receipt without a withdrawal gets no line instead of one with a dash.
    if (r.has("marketing-withdrawn-at-unix-ms"))
      lines.push_back({i18n::fill_placeholders(t.withdrawn_record, {{"label", t.withdrawn},
                                                                    {"time", value_of(r, "marketing-withdrawn-at-unix-ms")}}),
                       false});
    // Picked by position: reordering that table changes which text ends the record.
    lines.push_back({std::string(pages.text[14]), false});
    v.record = std::move(lines);
  }
  v.marketing_line = in.marketing ? t.agreed : t.off;
  if (in.marketing) v.withdraw = std::string(t.withdraw);
  // One error at most is shown, and an unreadable receipt takes precedence over a save error.
  if (in.unreadable_receipt)
    v.error = first_run_page::unreadable_line(pages, *in.unreadable_receipt, in.receipt_fault);
  else if (in.error)
    v.error = first_run_page::save_error_line(pages, *in.error, in.language);
  return v;
}

Result draw(const View& v, first_run::State& state) {
  Result out;
  label(v.title, TextStyle{SEMIBOLD_FAMILY, 14, palette::kText});
  const ImGuiStyle& style = ImGui::GetStyle();
  // Measured before the buttons move the cursor, in screen coordinates like the item rectangles
  // compared with it.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < v.documents.size(); ++i) {
    // The buttons wrap onto the next row where the card's width runs out.
    const float width = ImGui::CalcTextSize(v.documents[i].title.c_str()).x + 2 * style.FramePadding.x;
    // If the last button ends at 300, with spacing 8 and width 120, the next would end at 428: it
    // stays on the row when `right` is 440 and wraps when it is 420. The first button skips the
    // test, or it could join the title's row.
    if (i && ImGui::GetItemRectMax().x + style.ItemSpacing.x + width <= right) ImGui::SameLine();
    // ImGui derives a button's ID from its label, so the index keeps equal titles apart.
    ImGui::PushID(static_cast<int>(i));
    if (button(v.documents[i].title)) {
      state.viewer = v.documents[i].document;
      // Cleared on every opening, so a value left from an earlier document does not carry over.
      state.full_document = false;
    }
    ImGui::PopID();
  }
  // The wrap position is window-local, hence GetCursorPos here and not the screen position used
  // for `right`.
  ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + ImGui::GetContentRegionAvail().x);
  label(v.explanation, TextStyle{FontFamily::Proportional, 12.5f, palette::kSecondary});
  ImGui::PopTextWrapPos();
  if (v.record) {
    if (collapsing_header(v.record_header, "first-run-review-record")) {
      for (const auto& line : *v.record)
        label(line.text, TextStyle{line.strong ? SEMIBOLD_FAMILY : FontFamily::Proportional, 12.5f, palette::kText});
    }
  }
  label(v.marketing_line, TextStyle{FontFamily::Proportional, 13, palette::kText});
  // The button is drawn only when view() supplied its label, and the flag is set only in the frame
  // of the click.
  if (v.withdraw && button(*v.withdraw)) out.withdraw = true;
  if (v.error) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + ImGui::GetContentRegionAvail().x);
    label(*v.error, TextStyle{FontFamily::Proportional, 12.5f, palette::kDanger});
    ImGui::PopTextWrapPos();
  }
  return out;
}

}  // namespace qv_launcher::documents_card
