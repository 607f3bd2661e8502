/*
 * Checks the documents card from its view function up to the running shell. view turns a language,
 * a stored receipt, the marketing flag and an error into texts; draw puts them on screen and, when
 * a document button is clicked, changes the first-run state it is given. The shell test follows
 * the withdrawal further: the click yields an action, applying it reaches the faked consent store,
 * and the outcome shows in the next frame.
 */
#include "screens/documents_card.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "consent_receipt.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "screens/first_run_page.hpp"
#include "testsupport/temp_dir.hpp"

namespace qv_launcher {
namespace {

namespace docs = documents_card;
using first_run::Document;
using qv_stream::settings::Conf;
using testing::Harness;
using testing::HeadlessUi;

// Goes through a real file because Conf is loaded from a path. The text has to be loadable, as the
// result is dereferenced directly. The Conf is returned by value, while the folder object lasts
// only for this call.
Conf receipt(std::string_view text) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "r.conf", text);
  return *Conf::try_load(dir / "r.conf");
}

// System is expected to read as English here. A null first_document leaves the Korean and Japanese
// titles to the comparison with the first-run page's own text.
TEST(DocumentsCard, EachLanguageShowsOnlyItsOwnTexts) {
  struct Case {
    i18n::Language language;
    const char* title;
    const char* marketing_on;
    const char* withdraw;
    const char* first_document;
  } cases[] = {
      {i18n::Language::English, "Documents and marketing preference", "Marketing preference: agreed",
       "Withdraw this device’s marketing preference", "End User License Agreement"},
      {i18n::Language::System, "Documents and marketing preference", "Marketing preference: agreed",
       "Withdraw this device’s marketing preference", "End User License Agreement"},
      {i18n::Language::Korean, "문서 및 마케팅 선택", "마케팅 선택: 동의", "이 기기의 마케팅 선택 철회", nullptr},
      {i18n::Language::Japanese, "文書とマーケティング設定", "マーケティング設定：同意", "この端末のマーケティング設定を撤回",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    const auto v = docs::view({.language = c.language, .marketing = true});
    EXPECT_EQ(v.title, c.title);
    EXPECT_EQ(v.marketing_line, c.marketing_on);
    EXPECT_EQ(v.withdraw, c.withdraw);
    // Comparing with the first-run page's title keeps the two screens naming the document alike.
    const auto& pages = first_run_page::texts(c.language);
    EXPECT_EQ(v.documents[0].title, first_run_page::document_title(pages, Document::Eula));
    if (c.first_document) {
      EXPECT_EQ(v.documents[0].title, c.first_document);
    }
    // The record header and the explanation come from the same language's row.
    EXPECT_EQ(v.record_header == "This device’s draft review record",
              c.language == i18n::Language::English || c.language == i18n::Language::System);
  }
  // A failed withdrawal says so in the card's language, with our own reason translated.
  EXPECT_EQ(docs::view({.language = i18n::Language::Korean, .error = "review receipt is missing or invalid"}).error,
            "저장 실패: 검토 기록이 없거나 올바르지 않습니다");
}

TEST(DocumentsCard, RecordSectionAndWithdrawalOnlyWhenThereIsSomethingToShow) {
  // With nothing passed in there is no receipt to show and no agreement to withdraw.
  auto v = docs::view({});
  EXPECT_FALSE(v.record);
  EXPECT_FALSE(v.withdraw);
  EXPECT_EQ(v.marketing_line, "Marketing preference: off");

  v = docs::view({.receipt = receipt(testing::kConsentReceipt), .marketing = true});
  ASSERT_TRUE(v.record);
  // true marks a document's heading line and false a detail line. Marketing has no heading, so it
  // takes one line where the other two documents take two.
  const std::vector<docs::RecordLine> expected = {
      {"End User License Agreement", true},
      {"QV EULA 20261108 DRAFT 02 · en · Unix ms: 1765000000000", false},
      {"Privacy Policy", true},
      {"QV PRIVACY 20261108 DRAFT 04 · ko · Unix ms: 1765000000000", false},
      {"Marketing messages · ja · Unix ms: 1765000000000", false},
      {"Review draft · effective date not set", false},
  };
  EXPECT_EQ(*v.record, expected);

  // Missing values read as a dash; a withdrawal adds its line before the notice.
  v = docs::view({.receipt = receipt("privacy-language = en\nmarketing-withdrawn-at-unix-ms = 1765000000123\n")});
  ASSERT_TRUE(v.record);
  // The usual six lines plus the withdrawal, which takes index 5 and pushes the draft notice to
  // index 6.
  ASSERT_EQ(v.record->size(), 7u);
  EXPECT_EQ((*v.record)[1].text, "— · — · Unix ms: —");
  EXPECT_EQ((*v.record)[3].text, "— · en · Unix ms: —");
  EXPECT_EQ((*v.record)[5].text, "Withdrawn · Unix ms: 1765000000123");

  // The record's lines read in the card's language, the recorded values as written.
  v = docs::view({.language = i18n::Language::Korean,
                .receipt = receipt("privacy-language = en\nmarketing-withdrawn-at-unix-ms = 1765000000123\n")});
  ASSERT_TRUE(v.record);
  EXPECT_EQ((*v.record)[3].text, "— · en · Unix 시간(밀리초): —");
  EXPECT_EQ((*v.record)[5].text, "철회 · Unix 시간(밀리초): 1765000000123");
}

TEST(DocumentsCard, EachButtonOpensItsOwnDocument) {
  HeadlessUi ui;
  first_run::State state;
  // Set to true before each click, so that the false checked afterwards can only come from the
  // button.
  state.full_document = true;
  const auto v = docs::view({});
  const auto body = [&] { docs::draw(v, state); };
  ui.frame(body);
  const Document expected[] = {Document::Eula, Document::Privacy, Document::Dpa, Document::Marketing};
  const char* titles[] = {"End User License Agreement", "Privacy Policy", "Data Processing Agreement",
                          "Marketing messages"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto* b = ui.recorder.control(titles[i]);
    ASSERT_NE(b, nullptr) << titles[i];
    ui.click(b->center(), body);
    EXPECT_EQ(state.viewer, expected[i]) << titles[i];
    EXPECT_FALSE(state.full_document);
    state.full_document = true;
  }
}

// The Settings tab of the whole shell: the withdrawal is the frame's Action; one that
// fails keeps the preference and shows why, one that succeeds takes the error away.
TEST(DocumentsCardShell, WithdrawalFailsThenSucceeds) {
  HeadlessUi ui;
  Harness h;
  h->tab = Tab::Settings;
  h->first_run.marketing = true;
  const auto click = [&](std::string_view label) {
    ui.draw(*h);
    const auto* b = ui.recorder.control(label);
    EXPECT_NE(b, nullptr) << label;
    if (!b) return;
    const ImVec2 at = b->center();
    for (bool down : {false, true, false}) {
      ui.pointer(at, down);
      // The action is applied after its frame is drawn, so its effect becomes visible only in the
      // next draw; that is why the texts below are checked after one more.
      if (auto action = ui.draw(*h)) h->apply(std::move(*action));
    }
  };
  // The fake store answers the withdrawal with this failure until the result is replaced.
  h.services.stores.consent_result = qv::fail("review receipt is missing or invalid");
  ui.draw(*h);  // the page's first frame reads the settings files
  // Drops what the first frame logged, so the log compared below holds the withdrawal alone.
  h.take_log();
  click("Withdraw this device’s marketing preference");
  EXPECT_EQ(h.take_log(), testing::Log{"withdraw_marketing en"});
  EXPECT_EQ(h->first_run.error, "review receipt is missing or invalid");
  ui.draw(*h);
  EXPECT_TRUE(ui.recorder.has_text("Marketing preference: agreed"));
  EXPECT_TRUE(ui.recorder.has_text("Could not save: review receipt is missing or invalid"));

  // An empty result stands for success.
  h.services.stores.consent_result = {};
  click("Withdraw this device’s marketing preference");
  EXPECT_FALSE(h->first_run.error);
  ui.draw(*h);
  EXPECT_FALSE(ui.recorder.has_text("Could not save: review receipt is missing or invalid"));
}

}  // namespace
}  // namespace qv_launcher
