// The first-run welcome page and its document viewer: the three review rows, the
// language choice and the button that saves the consent. Its fixed texts are translated
// through the catalogue; the documents' summaries quote the full documents (Markdown
// shipped with the program) and are kept per language like them.
// Inputs are copied from the first-run state; view() decides everything; draw() paints,
// flips the boxes and opens documents in the state, and returns what was asked.
// UI thread for drawing; view() is thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/i18n.hpp"
#include "domain/first_run.hpp"

namespace qv_launcher::first_run_page {

// The page's fixed texts, by number, and the documents' texts, for one language.
inline constexpr std::size_t kTextCount = 19;
struct Point {
  std::string_view heading;
  std::string_view paragraph;
};
struct Texts {
  std::array<std::string_view, kTextCount> text;
  std::array<std::vector<Point>, 4> summary;  // by document
  std::string_view welcome;               // over the title
  std::string_view marketing_note;
  std::string_view save_failed;           // with the error in place of "{error}"
  std::string_view unreadable_receipt;    // with the receipt's path in place of "{path}"
  std::string_view misplaced_receipt;     // a folder or a link in its place; "{path}" as above
  std::string_view denied_receipt;        // this user may not read it; "{path}" as above
};
// Korean, Japanese, otherwise English.
const Texts& texts(i18n::Language language);

struct Inputs {
  i18n::Language language = i18n::Language::English;
  float available_width = 0;
  bool eula_agreed = false;
  bool privacy_acknowledged = false;
  std::optional<std::string> error;
  // The receipt cannot be used: the error line names it and says what to do.
  std::optional<std::string> unreadable_receipt;
  first_run::ReceiptFault receipt_fault = first_run::ReceiptFault::NotText;
  std::optional<first_run::Document> viewer;
  bool full_document = false;
};

struct Row {
  std::string_view title;
  std::string_view subtitle;
  first_run::Document document;
};

struct View {
  const Texts* t = nullptr;
  float column_width = 0;
  float margin = 0;  // before the column, a multiple of 1/32 point
  std::string_view language_name;
  std::array<Row, 3> rows;
  bool start_enabled = false;
  std::optional<std::string> error_line;
  // The open document: its title, version, summary or full text.
  std::optional<first_run::Document> document;
  std::string_view document_title;
  std::string_view document_version;
  bool full_document = false;
  std::string_view full_text;  // in full mode, Markdown
};

View view(const Inputs& in);

// Texts 15, 16, 18, 17 for documents 0 to 3.
std::string_view document_title(const Texts& t, first_run::Document d);
// The sentence that names an unusable receipt at `path` (or what stands in its place)
// and says what to do.
std::string unreadable_line(const Texts& t, std::string_view path,
                            first_run::ReceiptFault fault = first_run::ReceiptFault::NotText);
// The sentence that says the consent could not be saved, and why: our own reasons in
// `language`, a system's message as written.
std::string save_error_line(const Texts& t, std::string_view error, i18n::Language language);
// The shipped Markdown of the document in `language`; the Privacy Policy serves the
// marketing row.
std::string_view full_text(i18n::Language language, first_run::Document d);

struct Result {
  bool start = false;                    // the main button was clicked
  std::optional<i18n::Language> language;  // another language was picked
};

// The page and, over it, the viewer of an open document.
Result draw(const View& view, first_run::State& state);
// The viewer alone (the Settings tab shows a document left open).
void draw_document(const View& view, first_run::State& state);

}  // namespace qv_launcher::first_run_page
