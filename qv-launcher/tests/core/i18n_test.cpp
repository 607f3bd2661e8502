#include "core/i18n.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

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
