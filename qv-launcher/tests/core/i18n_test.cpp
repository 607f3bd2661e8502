#include "core/i18n.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n_test_helper.hpp"
#include "qv/text.hpp"

namespace {

using qv_launcher::i18n::Arg;
using qv_launcher::i18n::Catalogue;
using qv_launcher::i18n::CatalogueRow;
using qv_launcher::i18n::Language;
namespace i18n = qv_launcher::i18n;

// A few rows in the shape of the real ones: Korean and English sources, a text that
// recurs in a later row with another translation, a placeholder row.
const CatalogueRow kRows[] = {
    {"설정", "Settings", "설정", "設定"},
    {"Sign out", "Sign out", "로그아웃", "サインアウト"},
    {"취소", "Cancel", "취소", "キャンセル"},
    {"{} registered host{}", "{} registered host{}", "등록된 호스트 {}대", "登録済みホスト {} 台"},
    // Later rows that reuse texts of earlier ones: they never take over.
    {"Cancel", "Cancel", "닫기", "閉じる"},
    {"설정", "Preferences", "설정", "環境設定"},
};

TEST(Translate, LooksUpEveryColumnAndAnswersInTheAskedLanguage) {
  const Catalogue cat(kRows);
  struct Case {
    std::string_view text;
    Language lang;
    std::string_view want;
  };
  const Case cases[] = {
      {"설정", Language::English, "Settings"},         // Korean source, English shown
      {"Sign out", Language::Korean, "로그아웃"},       // English source, Korean shown
      {"サインアウト", Language::Korean, "로그아웃"},  // a Japanese text finds its row too
      {"로그아웃", Language::Japanese, "サインアウト"},
      {"Settings", Language::Japanese, "設定"},
      {"Settings", Language::System, "Settings"},  // System reads as English
      {"my-mac.local", Language::Korean, "my-mac.local"},  // not in the catalogue
      {"", Language::Japanese, ""},
      {"설정 ", Language::English, "설정 "},  // exact bytes: no trimming
      {"sign out", Language::Korean, "sign out"},  // no case folding
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::translate(cat, c.text, c.lang), c.want) << c.text;
}

TEST(Translate, FirstRowEnteredUnderATextWins) {
  const Catalogue cat(kRows);
  // "Cancel" is first entered as the English of "취소"; the later English-source row
  // with other translations never replaces it.
  EXPECT_EQ(i18n::translate(cat, "Cancel", Language::Korean), "취소");
  EXPECT_EQ(i18n::translate(cat, "Cancel", Language::Japanese), "キャンセル");
  // Its own other texts are still keys of the later row.
  EXPECT_EQ(i18n::translate(cat, "閉じる", Language::Korean), "닫기");
  // A repeated source keeps the first row; the later row's new English is its own key.
  EXPECT_EQ(i18n::translate(cat, "설정", Language::Japanese), "設定");
  EXPECT_EQ(i18n::translate(cat, "Preferences", Language::Japanese), "環境設定");
  // 6 rows x 4 texts, less the texts already entered.
  EXPECT_EQ(cat.size(), 16u);
}

TEST(FormatText, FillsPlaceholdersInOnePass) {
  struct Case {
    std::string_view text;
    std::vector<Arg> args;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"{{x}", {{"x", "1"}}, "{x}"},
      {"a}}b", {}, "a}}b"},
      {"open { brace", {{"0", "v"}}, "open { brace"},
      {"tail {name", {{"name", "v"}}, "tail {name"},
      {"{name} left", {}, "{name} left"},
      {"{name} left", {{"other", "v"}}, "{name} left"},
      {"{} and {}", {{"0", "a"}, {"1", "b"}}, "a and b"},
      {"{a}{}{b}{}", {{"a", "A"}, {"b", "B"}, {"0", "x"}, {"1", "y"}}, "AxBy"},
      {"{ name }", {{"name", "v"}, {" name ", "spaced"}}, "spaced"},  // not trimmed
      {"{x}{x}", {{"x", "1"}, {"x", "2"}}, "11"},                    // the first match
      {"{}", {{"0", "{1}"}, {"1", "no"}}, "{1}"},                     // values not rescanned
      {"{}{}", {{"0", "{"}, {"1", "}"}}, "{}"},
      {"{{{}}}", {{"0", "v"}}, "{v}}"},
      {"{}", {}, "{}"},
      {"", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::fill_placeholders(c.text, c.args), c.want) << c.text;
}

TEST(FormatText, TranslatesFirstAndDropsAnUnusedPluralEnding) {
  const Catalogue cat(kRows);
  const std::vector<Arg> args = {{"0", "3"}, {"1", "s"}};
  EXPECT_EQ(i18n::fill_placeholders(i18n::translate(cat, "{} registered host{}", Language::English), args),
            "3 registered hosts");
  EXPECT_EQ(i18n::fill_placeholders(i18n::translate(cat, "{} registered host{}", Language::Korean), args),
            "등록된 호스트 3대");
}

// Rows in the shape of the composed messages jobs and domain steps store in English.
const CatalogueRow kTemplateRows[] = {
    {"Could not reach {address}.", "Could not reach {address}.", "{address}에 연결할 수 없습니다.",
     "{address} に接続できません。"},
    {"Could not save {target}: {error}", "Could not save {target}: {error}", "{target}을(를) 저장하지 못했습니다: {error}",
     "{target} を保存できませんでした: {error}"},
    {"Could not save the display language: {error}", "Could not save the display language: {error}",
     "표시 언어를 저장하지 못했습니다: {error}", "表示言語を保存できませんでした: {error}"},
    {"Sign in failed: {reason}", "Sign in failed: {reason}", "로그인하지 못했습니다: {reason}",
     "ログインできませんでした: {reason}"},
    {"Sign in cancelled", "Sign in cancelled", "로그인을 취소했습니다", "ログインをキャンセルしました"},
    {"회사 · {name}", "Company · {name}", "회사 · {name}", "会社 · {name}"},
    {"{} registered host{}", "{} registered host{}", "등록된 호스트 {}대", "登録済みホスト {} 台"},
    {"{first}{second} joined", "{first}{second} joined", "{first}{second} 참가", "{first}{second} 参加"},
    {"{name} ok", "{name} ok", "{name} 확인", "{name} 確認"},
    {"{a} moved to {b}", "{a} moved to {b}", "{b}(으)로 {a}을(를) 옮겼습니다", "{a} を {b} に移動しました"},
};

TEST(Translate, RecognisesAFilledTemplateAndFillsItsTranslation) {
  const Catalogue cat(kTemplateRows);
  struct Case {
    std::string_view text;
    Language lang;
    std::string_view want;
  };
  const Case cases[] = {
      // Outside text (an address, a name, a system message) is kept as written.
      {"Could not reach 127.0.0.1:47001.", Language::Korean, "127.0.0.1:47001에 연결할 수 없습니다."},
      {"Could not reach 127.0.0.1:47001.", Language::Japanese, "127.0.0.1:47001 に接続できません。"},
      {"Could not reach 127.0.0.1:47001.", Language::English, "Could not reach 127.0.0.1:47001."},
      // The earliest fitting place of each literal: the colon inside the error stays in it.
      {"Could not save Office: disk full: errno 28", Language::Korean,
       "Office을(를) 저장하지 못했습니다: disk full: errno 28"},
      // The row with more fixed text wins over the general one that also fits.
      {"Could not save the display language: read-only", Language::Japanese,
       "表示言語を保存できませんでした: read-only"},
      // A value that is one of our sentences is translated too, also when composed itself.
      {"Sign in failed: Sign in cancelled", Language::Korean, "로그인하지 못했습니다: 로그인을 취소했습니다"},
      {"Sign in failed: Could not reach 10.0.0.2:7000.", Language::Japanese,
       "ログインできませんでした: 10.0.0.2:7000 に接続できません。"},
      {"Sign in failed: ", Language::Korean, "로그인하지 못했습니다: "},
      // A Korean source filled by the code, and the English plural ending the others drop.
      {"회사 · Acme", Language::Japanese, "会社 · Acme"},
      {"Company · Acme", Language::Korean, "회사 · Acme"},
      {"3 registered hosts", Language::Korean, "등록된 호스트 3대"},
      {"1 registered host", Language::Japanese, "登録済みホスト 1 台"},
      // Word order follows the language.
      {"Notes moved to Archive", Language::Korean, "Archive(으)로 Notes을(를) 옮겼습니다"},
      // Not recognised: side-by-side placeholders, too little fixed text to tell from a
      // name, a value across a paragraph break, a near miss.
      {"AB joined", Language::Korean, "AB joined"},
      {"Alice ok", Language::Korean, "Alice ok"},
      {"Could not reach A.\n\nB.", Language::Korean, "Could not reach A.\n\nB."},
      {"Could not reach 10.0.0.2:7000", Language::Korean, "Could not reach 10.0.0.2:7000"},
      {"could not reach 10.0.0.2:7000.", Language::Korean, "could not reach 10.0.0.2:7000."},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::translate(cat, c.text, c.lang), c.want) << c.text;
}

TEST(Translate, MatchNamesTheRowAndItsValues) {
  const Catalogue cat(kTemplateRows);
  const auto filled = cat.match("Could not save Office: disk full");
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->row, &kTemplateRows[1]);
  using Values = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(filled->values, (Values{{"target", "Office"}, {"error", "disk full"}}));
  EXPECT_FALSE(cat.match("Nothing like it"));
}

// The program's own catalogue: the rows every screen relies on.
// Matching what the user types: Unicode's rules, not the interface language's.
TEST(Lower, FollowsUnicodeForEveryScript) {
  const struct {
    std::string_view text, lowered;
  } rows[] = {
      {"Studio-PC 2", "studio-pc 2"},
      {"ÉCOLE Ünïcode", "école ünïcode"},
      {"ΟΔΟΣ ΣΑ", "οδος σα"},    // a sigma ends a word as ς
      {"I", "i"},                // not the dotless ı of one language
      {"회의실 PC", "회의실 pc"},  // scripts without case pass through
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(i18n::lower(r.text), r.lowered) << r.text;
}

TEST(ProgramCatalogue, TabsAndFixedRowsInEveryLanguage) {
  const Catalogue& cat = i18n::catalogue();
  struct Case {
    std::string_view text, en, ko, ja;
  };
  const Case cases[] = {
      {"원격 연결", "Remote connection", "원격 연결", "リモート接続"},
      {"컴퓨터", "Computers", "컴퓨터", "コンピューター"},
      {"계정", "Account", "계정", "アカウント"},
      {"보안", "Security", "보안", "セキュリティ"},
      {"설정", "Settings", "설정", "設定"},
      {"Continue with Google", "Continue with Google", "Google로 계속", "Google で続行"},
      {"リモート接続", "Remote connection", "원격 연결", "リモート接続"},  // found by any column
  };
  for (const auto& c : cases) {
    EXPECT_EQ(i18n::translate(cat, c.text, Language::English), c.en) << c.text;
    EXPECT_EQ(i18n::translate(cat, c.text, Language::Korean), c.ko) << c.text;
    EXPECT_EQ(i18n::translate(cat, c.text, Language::Japanese), c.ja) << c.text;
  }
}

TEST(ProgramCatalogue, EarlierRowsWinForRepeatedTexts) {
  const Catalogue& cat = i18n::catalogue();
  // "내 공간" is "Personal space" in table 1 and "My space" in table 2.
  EXPECT_EQ(i18n::translate(cat, "내 공간", Language::English), "Personal space");
  const auto later = std::find_if(cat.rows().begin(), cat.rows().end(),
                                  [](const CatalogueRow& r) { return r.en == "My space"; });
  ASSERT_NE(later, cat.rows().end());
  EXPECT_EQ(later->source, "내 공간");
  EXPECT_EQ(cat.find("My space"), &*later);  // its own English is its own key
  // A source that repeats (the tab labels of table 4 among them) resolves to a row
  // no later than its first occurrence, never to a repetition.
  std::map<std::string_view, std::vector<const CatalogueRow*>> by_source;
  for (const CatalogueRow& row : cat.rows()) by_source[row.source].push_back(&row);
  int repeated = 0;
  for (const auto& [source, rows] : by_source) {
    if (rows.size() < 2) continue;
    ++repeated;
    EXPECT_LE(cat.find(source), rows.front()) << source;
  }
  EXPECT_GE(repeated, 14);
  // The plural ending of English is dropped where Korean has one placeholder.
  EXPECT_EQ(i18n::fill_placeholders(i18n::translate(cat, "{} registered host{}", Language::Korean),
                                    std::vector<Arg>{{"0", "2"}, {"1", "s"}}),
            "등록된 호스트 2대");
}

std::vector<std::string> g_untranslated;

// Statuses jobs and domain steps store in English, drawn after the language changed.
TEST(ProgramCatalogue, ComposedStatusesAreTranslatedWhenDrawn) {
  const i18n::testing::KeptLanguage kept;
  struct Case {
    std::string_view text;
    Language lang;
    std::string_view want;
  };
  const Case cases[] = {
      {"Connecting to 127.0.0.1:47001…", Language::Japanese, "127.0.0.1:47001 に接続しています…"},
      // The reason below the composed line is a paragraph of its own.
      {"Could not reach 127.0.0.1:47001.\n\nNo answer within 5 seconds", Language::Korean,
       "127.0.0.1:47001에 연결할 수 없습니다.\n\n5초 안에 응답이 없습니다"},
      {"Sign in failed: Please try again.", Language::Korean, "로그인 실패: 다시 시도해 주세요."},
      {"Could not load host configuration (/p/host.conf): Permission denied", Language::Japanese,
       "ホスト構成 (/p/host.conf) を読み込めませんでした: Permission denied"},
      {"Could not save Office PC: No space left on device", Language::English,
       "Could not save Office PC: No space left on device"},
      // A failure of our own under one of our sentences reads in the same language.
      {"Could not start speaker test: the speaker test is still running", Language::Korean,
       "스피커 테스트를 시작하지 못했습니다: 스피커 테스트가 아직 실행 중입니다"},
      {"Signed out, but cleanup failed: host did not stop within 5 seconds", Language::Japanese,
       "ログアウトしましたが、後処理に失敗しました: ホストが 5 秒以内に停止しませんでした"},
  };
  for (const auto& c : cases) {
    i18n::choose(c.lang);
    EXPECT_EQ(i18n::translate_paragraphs(c.text), c.want) << c.text;
  }
  // The fonts hear of the outside values alone: the rest is catalogue text.
  i18n::choose(Language::Korean);
  g_untranslated.clear();
  i18n::set_untranslated_observer([](std::string_view text) { g_untranslated.emplace_back(text); });
  EXPECT_EQ(i18n::translate("Could not save 회의실 PC: 디스크 오류"), "회의실 PC을(를) 저장하지 못했습니다: 디스크 오류");
  i18n::set_untranslated_observer(nullptr);
  EXPECT_EQ(g_untranslated, (std::vector<std::string>{"회의실 PC", "디스크 오류"}));
}

// Names, addresses and paths inside a composed status are the user's or the system's:
// kept as written even where they equal a catalogue text; outside sentences that merely
// start or end like a short template are not taken for it.
TEST(ProgramCatalogue, ValuesStayAsWrittenAndOutsideTextsAreNotTakenForOurs) {
  const Catalogue& cat = i18n::catalogue();
  struct Case {
    std::string_view text, korean;
  };
  const Case cases[] = {
      // A saved connection named like a catalogue text, removed and connected to.
      {"Removed Guest", "Guest을(를) 삭제했습니다"},
      {"Removed Office PC", "Office PC을(를) 삭제했습니다"},
      {"Removed lab", "lab을(를) 삭제했습니다"},
      {"Connecting to Settings…", "Settings에 연결하는 중…"},
      // Server and system sentences that begin or end like "Removed {name}", "{announced}
      // online", "Connection {}" and "Host: {}".
      {"Removed from the workspace by an administrator", "Removed from the workspace by an administrator"},
      {"Service back online", "Service back online"},
      {"Connection refused by peer", "Connection refused by peer"},
      {"Host: unreachable", "Host: unreachable"},
      // The same sentences as the reason under one of ours: only ours is translated.
      {"Sign in failed: Connection refused by peer", "로그인 실패: Connection refused by peer"},
      // A reason that is one of our sentences is still translated.
      {"Sign in failed: Please try again.", "로그인 실패: 다시 시도해 주세요."},
      // A library's reason is ours too; the address in it stays as written.
      {"Sign in failed: 10.0.0.1:7500 is a self-hosted directory; signing in applies to the hosted one (an "
       "address beginning wss://)",
       "로그인 실패: 10.0.0.1:7500은(는) 자체 호스팅 디렉터리입니다. 로그인은 호스팅 디렉터리(wss://로 시작하는 "
       "주소)에만 적용됩니다"},
      // A path holding the text that follows it in the template is not cut there.
      {"Could not save host configuration (/home/a): b/conf): Permission denied",
       "호스트 설정(/home/a): b/conf)을 저장하지 못했습니다: Permission denied"},
      {"Could not save settings (/home/a): b/conf): Permission denied",
       "settings(/home/a): b/conf)을 저장하지 못했습니다: Permission denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::translate(cat, c.text, Language::Korean), c.korean) << c.text;
}

// What the launcher stores of its own is a row's key and its values: the row is found by
// the key alone, whatever the values say, and each value is drawn as written.
TEST(Compose, TheKeyDecidesTheRowAndEveryValueStaysAsWritten) {
  const Catalogue& cat = i18n::catalogue();
  const std::string_view names[] = {"Living room", "Dad's laptop", "Mac mini", "Removed", "Offline",
                                    "Sign in failed: x", "Settings", "{name}", "a\xF5" "b\xF8" "c\xF9", ""};
  for (const std::string_view key : {"Removed {name}", "Saved {name}"}) {
    const CatalogueRow* row = cat.find(key);
    ASSERT_NE(row, nullptr) << key;
    for (const std::string_view name : names) {
      const std::string stored = i18n::compose(key, {{"name", name}});
      for (const Language lang : {Language::English, Language::Korean, Language::Japanese}) {
        const std::vector<Arg> args = {{"name", name}};
        EXPECT_EQ(i18n::translate(cat, stored, lang), i18n::fill_placeholders(i18n::column(*row, lang), args))
            << key << " / " << name;
      }
      EXPECT_EQ(i18n::english(stored), i18n::fill_placeholders(key, {{"name", name}})) << name;
      EXPECT_EQ(i18n::key_of(stored), key) << name;
    }
  }
}

TEST(Compose, OurSentencesInsideAndBesideOneAnotherReadInOneLanguage) {
  const Catalogue& cat = i18n::catalogue();
  const std::string unreachable = i18n::compose("Could not reach {address}.", {{"address", "10.0.0.2:7000"}});
  const std::string cleanup =
      i18n::compose("sessions were not closed: {error}", {{"error", "Removed from the workspace by an administrator"}});
  struct Case {
    std::string stored;
    std::string_view korean, japanese, english;
  };
  const Case cases[] = {
      // Our sentence as the reason of another.
      {i18n::compose("Sign in failed: {reason}", {{"reason", unreachable}}),
       "로그인 실패: 10.0.0.2:7000에 연결할 수 없습니다.", "ログインに失敗しました: 10.0.0.2:7000 に接続できません。",
       "Sign in failed: Could not reach 10.0.0.2:7000."},
      // An outside reason in a paragraph of its own is still recognised; one in a value
      // that holds our text too; an outside sentence like no row stays as written.
      {unreachable + "\n\nNo answer within 5 seconds", "10.0.0.2:7000에 연결할 수 없습니다.\n\n5초 안에 응답이 없습니다",
       "10.0.0.2:7000 に接続できません。\n\n5秒以内に応答がありません",
       "Could not reach 10.0.0.2:7000.\n\nNo answer within 5 seconds"},
      {i18n::compose("Sign in failed: {reason}", {{"reason", "Please try again."}}), "로그인 실패: 다시 시도해 주세요.",
       "ログインに失敗しました: もう一度お試しください。", "Sign in failed: Please try again."},
      {i18n::compose("Signed out, but cleanup failed: {errors}", {{"errors", cleanup + "; " + cleanup}}),
       "로그아웃했지만 정리하지 못했습니다: 세션을 닫지 못했습니다: Removed from the workspace by an administrator; "
       "세션을 닫지 못했습니다: Removed from the workspace by an administrator",
       "ログアウトしましたが、後処理に失敗しました: セッションを閉じられませんでした: Removed from the workspace by an "
       "administrator; セッションを閉じられませんでした: Removed from the workspace by an administrator",
       "Signed out, but cleanup failed: sessions were not closed: Removed from the workspace by an administrator; "
       "sessions were not closed: Removed from the workspace by an administrator"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(i18n::translate(cat, c.stored, Language::Korean), c.korean) << c.english;
    EXPECT_EQ(i18n::translate(cat, c.stored, Language::Japanese), c.japanese) << c.english;
    EXPECT_EQ(i18n::translate(cat, c.stored, Language::English), c.english);
    EXPECT_EQ(i18n::english(c.stored), c.english);
    EXPECT_FALSE(i18n::composed(i18n::english(c.stored))) << c.english;
  }
  // Only a text that is one part whole has that part's key.
  EXPECT_EQ(i18n::key_of(unreachable + "\n\nx"), unreachable + "\n\nx");
  EXPECT_EQ(i18n::key_of("Could not reach 10.0.0.2:7000."), "Could not reach 10.0.0.2:7000.");
  // Outside text that merely holds the bytes a part is made of is no part; a cut part neither.
  for (const std::string& outside : {std::string("a\xF5" "b\xF8"), std::string("\xF5k\xF6n\xF7v"),
                                     unreachable.substr(0, unreachable.size() - 1)}) {
    EXPECT_FALSE(i18n::composed(outside));
    EXPECT_EQ(i18n::translate(cat, outside, Language::Korean), outside);
  }
}

// A part whose key is no row still leaves the window as text: its key with its values,
// each value converted as well, and nothing of the marked form.
TEST(Compose, LeavingTheWindowAPartWhoseKeyIsNoRowIsItsKeyFilled) {
  const std::string unreachable = i18n::compose("Could not reach {address}.", {{"address", "10.0.0.2:7000"}});
  const std::string unknown = i18n::compose("no row for {name} after {}", {{"name", "desk"}, {"0", "3"}});
  struct Case {
    std::string stored;
    std::string_view english;
  } cases[] = {
      {unknown, "no row for desk after 3"},
      {"Sign in failed: " + unknown, "Sign in failed: no row for desk after 3"},
      {i18n::compose("no row holds {error}", {{"error", unreachable}}), "no row holds Could not reach 10.0.0.2:7000."},
      {unknown + "\n\n" + unreachable, "no row for desk after 3\n\nCould not reach 10.0.0.2:7000."},
  };
  for (const Case& c : cases) {
    const std::string out = i18n::english(c.stored);
    EXPECT_EQ(out, c.english);
    EXPECT_TRUE(qv::text::valid_utf8(out)) << c.english;
  }
}

TEST(Compose, TheFontsHearOfTheValuesAsWritten) {
  const i18n::testing::KeptLanguage kept;
  i18n::choose(Language::Korean);
  g_untranslated.clear();
  i18n::set_untranslated_observer([](std::string_view text) { g_untranslated.emplace_back(text); });
  EXPECT_EQ(i18n::translate(i18n::compose("Could not remove {name}: {error}", {{"name", "회의실 PC"}, {"error", "디스크 오류"}})),
            "회의실 PC을(를) 삭제하지 못했습니다: 디스크 오류");
  i18n::set_untranslated_observer(nullptr);
  EXPECT_EQ(g_untranslated, (std::vector<std::string>{"회의실 PC", "디스크 오류"}));
}

TEST(Locale, NormalizesTagsToAnInterfaceLanguage) {
  const std::map<std::string_view, Language> cases = {
      {"ko_KR.UTF-8", Language::Korean}, {"ja-JP", Language::Japanese}, {"en-US", Language::English},
      {"C", Language::English},          {"POSIX", Language::English},  {"zh-Hans", Language::English},
      {"  KO  ", Language::Korean},      {"ja@euro", Language::Japanese}, {"ja.eucJP", Language::Japanese},
      {"", Language::English},           {"-ko", Language::English},    {"kor", Language::English},
  };
  for (const auto& [tag, want] : cases) EXPECT_EQ(i18n::normalize_locale(tag), want) << tag;
}

TEST(Locale, DetectionTakesTheFirstUsableVariable) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    Language want;
  };
  const std::vector<Case> cases = {
      {{}, Language::English},
      {{{"LANG", "ko_KR.UTF-8"}}, Language::Korean},
      {{{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "ko_KR"}, {"LANG", "ko_KR"}}, Language::Japanese},
      {{{"LC_MESSAGES", "ja_JP"}, {"LANG", "ko_KR"}}, Language::Japanese},
      {{{"LC_ALL", "   "}, {"LC_MESSAGES", "ko_KR"}}, Language::Korean},  // blank is skipped
      {{{"LC_ALL", ""}, {"LANG", "ja"}}, Language::Japanese},
      {{{"LC_ALL", "ja\xff"}, {"LANG", "ko"}}, Language::Korean},  // not UTF-8: skipped
      {{{"LC_ALL", "C"}, {"LANG", "ko_KR"}}, Language::English},   // set and usable: decides
      {{{"LANGUAGE", "ko"}}, Language::English},                  // not one of the three
  };
  for (const auto& c : cases) {
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(i18n::detect_system_language(lookup), c.want);
  }
}

TEST(Language, CodesFollowTheValueOrder) {
  EXPECT_EQ(i18n::code(Language::System), "system");
  EXPECT_EQ(i18n::code(Language::English), "en");
  EXPECT_EQ(i18n::code(Language::Korean), "ko");
  EXPECT_EQ(i18n::code(Language::Japanese), "ja");
  EXPECT_EQ(static_cast<int>(Language::Japanese), 3);
}

TEST(Language, ChoiceIsPerThreadAndSystemResolvesToTheDetectedLanguage) {
  const i18n::testing::KeptLanguage kept;
  i18n::choose(Language::Japanese);
  EXPECT_EQ(i18n::preference(), Language::Japanese);
  EXPECT_EQ(i18n::resolved(), Language::Japanese);
  i18n::choose(Language::System);
  EXPECT_EQ(i18n::preference(), Language::System);
  EXPECT_EQ(i18n::resolved(), i18n::system_language());
  EXPECT_NE(i18n::resolved(), Language::System);

  i18n::choose(Language::Korean);
  Language other_pref = Language::Korean;
  Language other_resolved = Language::System;
  std::thread([&] {
    other_pref = i18n::preference();
    other_resolved = i18n::resolved();
  }).join();
  EXPECT_EQ(other_pref, Language::System);
  EXPECT_EQ(other_resolved, i18n::system_language());
  EXPECT_EQ(i18n::resolved(), Language::Korean);
}

}  // namespace
