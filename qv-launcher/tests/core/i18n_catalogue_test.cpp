#include "core/i18n_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Checks the catalogue data a translator edits: every failure names the row
// number of the files in qv-launcher/i18n, so one run lists everything to fix.
namespace {

using qv_launcher::i18n::catalogue_rows;
using qv_launcher::i18n::CatalogueRow;

constexpr std::size_t kRowCount = 1387;

// The only rows left the same in every language: names nobody translates.
constexpr std::array<std::string_view, 2> kUntranslatedNames = {"H.265 (HEVC)", "UPnP"};

std::string row_name(std::size_t index) { return "row " + std::to_string(index + 1); }

bool korean_source(const CatalogueRow& row) { return row.source != row.en; }

// Placeholders as the formatter reads them: "{{" is a literal brace (kept as a
// token so a translation cannot drop it), "{name}" a placeholder, an unclosed
// "{" plain text.
std::vector<std::string> placeholders(std::string_view text) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while ((at = text.find('{', at)) != std::string_view::npos) {
    if (at + 1 < text.size() && text[at + 1] == '{') {
      found.emplace_back("{{");
      at += 2;
      continue;
    }
    const auto close = text.find('}', at + 1);
    if (close == std::string_view::npos) break;
    found.emplace_back(text.substr(at, close - at + 1));
    at = close + 1;
  }
  std::ranges::sort(found);
  return found;
}

// English alone may carry one more "{}" for a plural ending ("host{}"), which
// the Korean and Japanese texts have no use for.
bool english_plural_slot(std::string_view en, std::vector<std::string> en_marks,
                         const std::vector<std::string>& other) {
  const auto last = en.rfind("{}");
  if (last == std::string_view::npos || last == 0 ||
      !std::isalpha(static_cast<unsigned char>(en[last - 1]))) {
    return false;
  }
  const auto slot = std::ranges::find(en_marks, "{}");
  if (slot == en_marks.end()) return false;
  en_marks.erase(slot);
  return en_marks == other;
}

std::string_view edge_space(std::string_view text, bool leading) {
  constexpr std::string_view kSpace = " \n\t";
  if (leading) {
    const auto first = text.find_first_not_of(kSpace);
    return text.substr(0, first == std::string_view::npos ? text.size() : first);
  }
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(last == std::string_view::npos ? 0 : last + 1);
}

using Problems = std::vector<std::string>;

// Runs `check` on every row and lists what it finds, one line each, named by row.
template <class Check>
std::string problems_in_rows(Check check) {
  std::string out;
  const auto rows = catalogue_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const auto& problem : check(rows[i])) out += row_name(i) + ": " + problem + "\n";
  }
  return out;
}

TEST(Catalogue, HoldsEveryRow) { EXPECT_EQ(catalogue_rows().size(), kRowCount); }

TEST(Catalogue, EveryRowHasAllFourTexts) {
  const auto found = problems_in_rows([](const CatalogueRow& r) {
    Problems p;
    for (const auto& [name, text] : {std::pair{"source", r.source}, std::pair{"en", r.en},
                                     std::pair{"ko", r.ko}, std::pair{"ja", r.ja}}) {
      if (text.empty()) p.push_back(std::string("no ") + name + " text");
    }
    return p;
  });
  EXPECT_TRUE(found.empty()) << found;
}

TEST(Catalogue, SourceIsTheEnglishOrTheKoreanText) {
  const auto found = problems_in_rows([](const CatalogueRow& r) {
    return r.source == r.en || r.source == r.ko
               ? Problems{}
               : Problems{"source is neither its English nor its Korean text"};
  });
  EXPECT_TRUE(found.empty()) << found;
}

TEST(Catalogue, PlaceholdersMatchAcrossTheLanguages) {
  const auto found = problems_in_rows([](const CatalogueRow& r) {
    Problems p;
    const auto en = placeholders(r.en);
    const auto ko = placeholders(r.ko);
    const auto ja = placeholders(r.ja);
    if (ko != ja) p.emplace_back("Korean and Japanese placeholders differ");
    if (en != ko && !english_plural_slot(r.en, en, ko)) {
      p.emplace_back("English and Korean placeholders differ");
    }
    return p;
  });
  EXPECT_TRUE(found.empty()) << found;
}

// A leading line break or space is part of how the text is laid out.
TEST(Catalogue, EdgeSpaceIsKeptInEveryLanguage) {
  const auto found = problems_in_rows([](const CatalogueRow& r) {
    Problems p;
    for (bool leading : {true, false}) {
      const auto want = edge_space(r.source, leading);
      for (auto text : {r.en, r.ko, r.ja}) {
        if (edge_space(text, leading) != want) {
          p.emplace_back(leading ? "leading space differs from the source"
                                 : "trailing space differs from the source");
          break;
        }
      }
    }
    return p;
  });
  EXPECT_TRUE(found.empty()) << found;
}

TEST(Catalogue, EveryRowIsTranslated) {
  const auto found = problems_in_rows([](const CatalogueRow& r) {
    Problems p;
    if (std::ranges::find(kUntranslatedNames, r.en) != kUntranslatedNames.end()) return p;
    if (r.ja == r.en) p.emplace_back("Japanese is the English text");
    if (!korean_source(r) && r.ko == r.en) p.emplace_back("Korean is the English text");
    return p;
  });
  EXPECT_TRUE(found.empty()) << found;
}

// The lookup map takes every column of every row as a key, first entry winning.
// A translation that happens to equal the text of a later row would take that
// key over and show its own row's texts for it.
TEST(Catalogue, TranslationsNeverTakeOverAnotherRowsText) {
  enum Column { kSource, kEn, kKo, kJa };
  struct Owner {
    std::size_t row;
    Column column;
  };
  const auto rows = catalogue_rows();
  std::unordered_map<std::string_view, Owner> first;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    first.try_emplace(r.source, Owner{i, kSource});
    first.try_emplace(r.en, Owner{i, kEn});
    first.try_emplace(r.ko, Owner{i, kKo});
    first.try_emplace(r.ja, Owner{i, kJa});
  }
  const auto ours = [&](const Owner& o) {
    return o.column == kJa || (o.column == kKo && !korean_source(rows[o.row]));
  };
  const auto same = [](const CatalogueRow& a, const CatalogueRow& b) {
    return a.en == b.en && a.ko == b.ko && a.ja == b.ja;
  };
  std::string found;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    // The row's own given texts: its source (its English or Korean text) and its English.
    std::vector<std::string_view> given = {r.source};
    if (korean_source(r)) given.push_back(r.en);
    for (auto text : given) {
      const auto& owner = first.at(text);
      if (owner.row != i && ours(owner) && !same(rows[owner.row], r)) {
        found += row_name(owner.row) + " translates to \"" + std::string(text) +
                 "\", the text of " + row_name(i) + "\n";
      }
    }
  }
  EXPECT_TRUE(found.empty()) << found;
}

// Rows whose four texts are fixed, whoever translates the rest.
TEST(Catalogue, FixedRowsKeepTheirFourTexts) {
  const std::vector<CatalogueRow> fixed = {
      {"원격 연결", "Remote connection", "원격 연결", "リモート接続"},
      {"컴퓨터", "Computers", "컴퓨터", "コンピューター"},
      {"계정", "Account", "계정", "アカウント"},
      {"보안", "Security", "보안", "セキュリティ"},
      {"설정", "Settings", "설정", "設定"},
      {"이 컴퓨터 접속 설정", "This computer access settings", "이 컴퓨터 접속 설정",
       "このコンピューターへのアクセス設定"},
      {"게스트로 로그인", "Guest sign-in", "게스트로 로그인", "ゲストとしてログイン"},
      {"꺼짐 · 눌러서 켜기", "Off · Click to turn on", "꺼짐 · 눌러서 켜기",
       "オフ · クリックしてオン"},
      {"Continue with Google", "Continue with Google", "Google로 계속", "Google で続行"},
  };
  const auto rows = catalogue_rows();
  for (const auto& want : fixed) {
    const auto it = std::ranges::find(rows, want.source, &CatalogueRow::source);
    ASSERT_NE(it, rows.end()) << want.source;
    EXPECT_EQ(it->en, want.en) << want.source;
    EXPECT_EQ(it->ko, want.ko) << want.source;
    EXPECT_EQ(it->ja, want.ja) << want.source;
  }
}

}  // namespace
