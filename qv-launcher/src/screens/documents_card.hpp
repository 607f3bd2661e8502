// The card at the top of the Settings tab: the first-run documents, this device's
// review record and its marketing preference with the withdrawal. Its texts follow the
// interface language from a table of their own, like the welcome page's, not the
// catalogue. Inputs are copied from the first-run state; view() decides everything;
// draw() paints, opens a document in the state and reports the withdrawal asked for.
// UI thread for drawing; view() is thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/i18n.hpp"
#include "domain/first_run.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher::documents_card {

struct Inputs {
  i18n::Language language = i18n::Language::English;
  std::optional<qv_stream::settings::Conf> receipt;
  bool marketing = false;
  std::optional<std::string> error;
  std::optional<std::string> unreadable_receipt;  // the receipt cannot be used (its path)
  first_run::ReceiptFault receipt_fault = first_run::ReceiptFault::NotText;  // ...and why
};

struct DocumentButton {
  std::string title;
  first_run::Document document = first_run::Document::Eula;
};

struct RecordLine {
  std::string text;
  bool strong = false;
  bool operator==(const RecordLine&) const = default;
};

struct View {
  std::string title;
  std::array<DocumentButton, 4> documents;
  std::string explanation;
  std::string record_header;
  std::optional<std::vector<RecordLine>> record;  // only with a loaded receipt
  std::string marketing_line;
  std::optional<std::string> withdraw;  // the button, only while agreed
  std::optional<std::string> error;
};

View view(const Inputs& in);

struct Result {
  bool withdraw = false;  // the shell records the withdrawal and keeps its error
};

Result draw(const View& view, first_run::State& state);

}  // namespace qv_launcher::documents_card
