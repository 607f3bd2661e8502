// The identity cards of the Security page's advanced section: what each kind of computer
// row says about how its connection is identified, and that the shell lists the
// computers of the space shown on the Computers page.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "fakes.hpp"
#include "headless_ui.hpp"
#include "screens/host_view.hpp"

namespace qv_launcher {
namespace {

using qv_stream::launcher::Dial;
using qv_stream::launcher::Row;
using Style = host_view::IdentityCard::Style;
using testing::Harness;
using testing::HeadlessUi;

// 64 lowercase hex digits. Both tests that use it compare with this same constant, so a card that
// regrouped the digits or changed their case would fail.
constexpr std::string_view kFingerprint = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The fixed address keeps the table below simple: its rows share one label and one address, so
// only the dial and the hosted flag decide what a card says.
Row row(std::string label, std::optional<Dial> dial, bool hosted = false) {
  Row r;
  r.label = std::move(label);
  r.address = "10.0.0.7:4433";
  r.dial = std::move(dial);
  r.hosted = hosted;
  return r;
}

TEST(IdentityCards, EachRowSaysHowItsConnectionIsIdentified) {
  // Used both with and without the hosted flag. The same dial gives the directory-identity note
  // when hosted and “directory resolves” when not, so the flag takes precedence over the dial.
  const Dial named{Dial::Named{"desk-01"}};
  const struct Case {
    const char* name;
    Row row;
    std::string identity;
    Style style;
  } cases[] = {
      {"hosted with a target", row("a", named, true), "Directory identity is checked when connected", Style::Note},
      {"hosted, saved dial dropped", row("a", std::nullopt, true), "Host registration is managed on the website",
       Style::Note},
      {"directory name", row("a", named), "directory resolves “desk-01”", Style::Note},
      {"host name is not rescanned", row("a", Dial{Dial::Named{"{host}"}}), "directory resolves “{host}”",
       Style::Note},
      {"saved address, lowercase fingerprint as saved", row("a", Dial{Dial::Address{"10.0.0.7:4433", std::string(kFingerprint)}}),
       std::string(kFingerprint), Style::Fingerprint},
      {"company host", row("a", Dial{Dial::Team{"ws.1", "h1"}}), "Company identity is resolved when connected",
       Style::Note},
      {"never connected", row("a", std::nullopt), "No pinned certificate — never connected", Style::Muted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cards = host_view::identity_cards(std::span(&c.row, 1));
    // Fatal on a wrong count, because the checks below index cards[0].
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].identity, c.identity);
    EXPECT_EQ(cards[0].style, c.style);
    EXPECT_EQ(cards[0].address, "10.0.0.7:4433");
  }
}

// Each control or direction character becomes one U+FFFD, without merging neighbours: the newline
// and U+202E in the label give two, the \r\n in the address gives two, and the escape byte gives
// one, leaving “[2J” as plain text.
TEST(IdentityCards, OutsideTextIsPlainAndTheDirectoryLineIsTranslated) {
  Row r = row("Desk\n\u202Eevil", Dial{Dial::Named{"desk\x1b[2J"}});
  r.address = "host\r\nInjected";
  i18n::set_resolved(i18n::Language::Korean);
  const auto cards = host_view::identity_cards(std::span(&r, 1));
  // Put back before the checks so later tests see English. The identity check still expects
  // Korean, which shows the line is translated while the cards are built.
  i18n::set_resolved(i18n::Language::English);
  EXPECT_EQ(cards[0].label, "Desk\uFFFD\uFFFDevil");
  EXPECT_EQ(cards[0].address, "host\uFFFD\uFFFDInjected");
  EXPECT_EQ(cards[0].identity, "디렉터리에서 “desk\uFFFD[2J” 조회");
}

// The shell: the section starts closed; opened, it shows the host view's title and one
// card per computer of the personal space, none without computers.
TEST(IdentityCardsShell, TheAdvancedSectionListsTheComputersList) {
  for (const bool with_rows : {true, false}) {
    SCOPED_TRACE(with_rows);
    HeadlessUi ui;
    Harness h;
    h->tab = Tab::Security;
    if (with_rows) {
      h->computers.rows.personal = {row("Studio", Dial{Dial::Address{"10.0.0.7:4433", std::string(kFingerprint)}}),
                                    row("Laptop", std::nullopt)};
    }
    ui.draw(*h);
    EXPECT_FALSE(ui.recorder.has_text("Certificate identity is separate from account permissions. Ask Before "
                                      "Trusting is in Settings → Advanced."));
    const Recorded* header = ui.scroll_to("Advanced connection identity", *h);
    ASSERT_NE(header, nullptr);
    const ImVec2 at = header->center();
    // A click takes three frames: the pointer arrives, presses and releases, with a draw after
    // each step because ImGui takes in input frame by frame.
    for (bool down : {false, true, false}) {
      ui.pointer(at, down);
      ui.draw(*h);
    }
    // Drawn once more after the release, so the checks read a frame that had the section open from
    // its start.
    ui.draw(*h);
    EXPECT_TRUE(ui.recorder.has_text("The certificate each connection is pinned to — what decides it is the machine "
                                     "you think."));
    // Studio brings the fingerprint and Laptop the never-connected line. Without rows the same
    // four texts must be absent, though the title is still drawn.
    EXPECT_EQ(ui.recorder.has_text("Studio"), with_rows);
    EXPECT_EQ(ui.recorder.has_text(kFingerprint), with_rows);
    EXPECT_EQ(ui.recorder.has_text("Laptop"), with_rows);
    EXPECT_EQ(ui.recorder.has_text("No pinned certificate — never connected"), with_rows);
  }
}

}  // namespace
}  // namespace qv_launcher
