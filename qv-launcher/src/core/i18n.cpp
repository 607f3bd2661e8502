#include "core/i18n.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "core/i18n_test_helper.hpp"
#include "qv/outgoing.hpp"
#include "qv/text.hpp"

namespace qv_launcher::i18n {
namespace {

// System marks "not yet read on this thread": the resolved language is never System.
thread_local Language t_preference = Language::System;
thread_local Language t_resolved = Language::System;
thread_local UntranslatedObserver t_untranslated = nullptr;

// Below this much fixed text a template would take names and addresses for its fillings.
constexpr std::size_t kMinTemplateLiteral = 6;
// How deep values are translated again: a reason inside a reason, never further.
constexpr int kMaxNesting = 4;

struct Pieces {
  std::vector<std::string> literals{std::string()};
  std::vector<std::string> names;
};

// A template whose fixed text is a word or two on one side of its only placeholder
// ("Removed {name}", "Host: {}", "{announced} online"): too little to tell a value from
// an outside sentence that happens to start or end the same way.
bool label_only(const Pieces& p) {
  if (p.names.size() != 1 || (!p.literals.front().empty() && !p.literals.back().empty())) return false;
  const std::string_view fixed = p.literals.front().empty() ? p.literals.back() : p.literals.front();
  int words = 0;
  bool in_word = false;
  bool lettered = false;
  for (const char c : fixed) {
    if (c == ' ') {
      words += in_word && lettered;
      in_word = lettered = false;
      continue;
    }
    in_word = true;
    lettered = lettered || std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
  }
  words += in_word && lettered;
  return words <= 2;
}

// Reads a template the way fill_placeholders fills it. None where two placeholders sit
// side by side, since their values could not be told apart.
std::optional<Pieces> split_template(std::string_view text) {
  Pieces p;
  unsigned positional = 0;
  while (true) {
    const std::size_t open = text.find('{');
    if (open == std::string_view::npos) break;
    p.literals.back() += text.substr(0, open);
    text.remove_prefix(open);
    if (text.size() > 1 && text[1] == '{') {
      p.literals.back() += '{';
      text.remove_prefix(2);
      continue;
    }
    const std::size_t close = text.find('}');
    if (close == std::string_view::npos) break;
    if (!p.names.empty() && p.literals.back().empty()) return std::nullopt;
    const std::string_view name = text.substr(1, close - 1);
    p.names.push_back(name.empty() ? std::to_string(positional++) : std::string(name));
    p.literals.emplace_back();
    text.remove_prefix(close + 1);
  }
  p.literals.back() += text;
  if (p.names.empty()) return std::nullopt;
  return p;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A composed part: kOpen key (kArg name kIs value)* kClose. Bytes UTF-8 never uses, so
// no text from outside holds them; a value's own such bytes follow kEscape, and a
// composed part inside a value is kept whole.
constexpr char kOpen = '\xF5';
constexpr char kArg = '\xF6';
constexpr char kIs = '\xF7';
constexpr char kClose = '\xF8';
constexpr char kEscape = '\xF9';
// Deeper than our texts ever nest (a reason inside a reason); past it a text is not ours.
constexpr int kMaxParts = 16;

bool marker(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0xF5 && u <= 0xF9;
}

// A part's slices as stored: the key and values still escaped.
struct Part {
  std::string_view key;
  std::vector<std::pair<std::string_view, std::string_view>> args;
};

// The part that opens at text[at], and where it ends; none unless whole and well formed.
std::optional<Part> read_part(std::string_view text, std::size_t at, std::size_t& end, int depth = 0) {
  if (depth > kMaxParts || at >= text.size() || text[at] != kOpen) return std::nullopt;
  Part part;
  std::size_t i = at + 1;
  // Up to the next kArg or kClose outside escapes and inner parts.
  auto scan = [&](bool nested) -> bool {
    while (i < text.size()) {
      const char c = text[i];
      if (c == kArg || c == kClose) return true;
      if (c == kEscape) {
        if (i + 1 >= text.size()) return false;
        i += 2;
      } else if (c == kOpen && nested) {
        std::size_t inner = 0;
        if (!read_part(text, i, inner, depth + 1)) return false;
        i = inner;
      } else if (marker(c)) {
        return false;
      } else {
        ++i;
      }
    }
    return false;
  };
  const std::size_t key_at = i;
  if (!scan(false)) return std::nullopt;
  part.key = text.substr(key_at, i - key_at);
  while (text[i] == kArg) {
    const std::size_t name_at = ++i;
    while (i < text.size() && text[i] != kIs && !marker(text[i])) ++i;
    if (i >= text.size() || text[i] != kIs) return std::nullopt;
    const std::string_view name = text.substr(name_at, i - name_at);
    const std::size_t value_at = ++i;
    if (!scan(true)) return std::nullopt;
    part.args.emplace_back(name, text.substr(value_at, i - value_at));
  }
  end = i + 1;
  return part;
}

std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == kEscape && i + 1 < raw.size()) ++i;
    out += raw[i];
  }
  return out;
}

// `text` escaped as a key or a value: the composed parts in it are kept whole.
void append_escaped(std::string& out, std::string_view text, bool keep_parts) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = 0;
    if (keep_parts && text[i] == kOpen && read_part(text, i, end)) {
      out += text.substr(i, end - i);
      i = end;
      continue;
    }
    if (marker(text[i])) out += kEscape;
    out += text[i++];
  }
}

// Frames ask for the same composed texts again and again; the program's catalogue
// remembers its matches per thread. Bounded, since clocks and counters make new texts.
constexpr std::size_t kMatchCacheLimit = 2048;
thread_local std::unordered_map<std::string, std::optional<Catalogue::Filled>, TextHash, std::equal_to<>>
    t_matches;

}  // namespace

std::string_view code(Language language) {
  switch (language) {
    case Language::System: return "system";
    case Language::English: return "en";
    case Language::Korean: return "ko";
    case Language::Japanese: return "ja";
  }
  return "system";
}

Language preference() { return t_preference; }
void set_preference(Language language) { t_preference = language; }

Language resolved() {
  if (t_resolved == Language::System) t_resolved = system_language();
  return t_resolved;
}

void set_resolved(Language language) {
  t_resolved = language == Language::System ? system_language() : language;
}

void choose(Language choice) {
  set_preference(choice);
  set_resolved(choice);
}

Language system_language() {
  // A function-local static is initialised once even when threads race.
  static const Language kDetected = detect_system_language();
  return kDetected;
}

Language normalize_locale(std::string_view tag) {
  tag = qv::text::trim(tag);
  tag = tag.substr(0, tag.find_first_of("-_.@"));
  if (tag.size() != 2) return Language::English;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const char a = lower(tag[0]);
  const char b = lower(tag[1]);
  if (a == 'k' && b == 'o') return Language::Korean;
  if (a == 'j' && b == 'a') return Language::Japanese;
  return Language::English;
}

Language detect_system_language(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = env(name);
    if (!value || !qv::text::valid_utf8(*value) || qv::text::trim(*value).empty()) continue;
    return normalize_locale(*value);
  }
  return Language::English;
}

Language detect_system_language() {
  return detect_system_language([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

bool holds_our_text(std::string_view placeholder) {
  static constexpr std::string_view kOurs[] = {"error",    "errors", "reason", "notice", "e",    "company",
                                               "personal", "target", "label",  "known"};
  return std::ranges::find(kOurs, placeholder) != std::end(kOurs);
}

bool free_text(std::string_view value, bool even_alone) {
  int words = 0;
  bool lower = false;
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t space = std::min(value.find(' ', at), value.size());
    std::string_view word = value.substr(at, space - at);
    words += !word.empty();
    while (!word.empty() && std::string_view(".,;:!?").contains(word.back())) word.remove_suffix(1);
    lower = lower || (!word.empty() && std::ranges::all_of(word, [](char c) { return c >= 'a' && c <= 'z'; }));
    at = space + 1;
  }
  return lower && (words > 1 || even_alone);
}

Catalogue::Catalogue(std::span<const CatalogueRow> rows) : rows_(rows) {
  map_.reserve(rows.size() * 3);
  for (const CatalogueRow& row : rows) {
    // emplace never replaces: the first row entered under a text keeps it.
    for (std::string_view key : {row.source, row.en, row.ko, row.ja}) map_.emplace(key, &row);
    // Code fills a row's source, jobs its English: both are recognised once filled.
    const std::string_view filled[] = {row.source, row.en};
    for (std::size_t i = 0; i < (row.source == row.en ? 1u : 2u); ++i) {
      auto pieces = split_template(filled[i]);
      if (!pieces) continue;
      std::size_t size = 0;
      for (const std::string& l : pieces->literals) size += l.size();
      if (size < kMinTemplateLiteral) continue;
      const bool label = label_only(*pieces);
      templates_.push_back(Template{&row, std::move(pieces->literals), std::move(pieces->names), size, label});
    }
  }
}

const CatalogueRow* Catalogue::find(std::string_view text) const {
  const auto it = map_.find(text);
  return it == map_.end() ? nullptr : it->second;
}

// Places the values of placeholders `i` onwards in text[at, end), trying each place of
// the literal after a value in turn: the earliest first, the latest first for a path,
// since a path may hold any text, the literal after it among them.
bool Catalogue::place_values(const Template& t, std::string_view text, std::size_t i, std::size_t at,
                             std::size_t end, Values& values) {
  const std::string& name = t.names[i];
  auto accept = [&](std::string_view value) {
    if (value.contains("\n\n")) return false;
    // What a "{}" holds is unknown: there even one lower-case word reads as prose.
    const bool positional = std::isdigit(static_cast<unsigned char>(name.front()));
    if (t.label_only && !holds_our_text(name) && free_text(value, positional)) return false;
    for (const auto& [seen_name, seen] : values)
      if (seen_name == name && seen != value) return false;
    return true;
  };
  if (i + 1 == t.names.size()) {
    const std::string_view value = text.substr(at, end - at);
    if (!accept(value)) return false;
    values.emplace_back(name, value);
    return true;
  }
  const std::string& between = t.literals[i + 1];
  std::vector<std::size_t> stops;
  for (std::size_t stop = text.find(between, at); stop != std::string_view::npos && stop + between.size() <= end;
       stop = text.find(between, stop + 1))
    stops.push_back(stop);
  if (name == "path") std::ranges::reverse(stops);
  for (const std::size_t stop : stops) {
    const std::string_view value = text.substr(at, stop - at);
    if (!accept(value)) continue;
    values.emplace_back(name, value);
    if (place_values(t, text, i + 1, stop + between.size(), end, values)) return true;
    values.pop_back();
  }
  return false;
}

std::optional<Catalogue::Filled> Catalogue::match(std::string_view text) const {
  const Template* best = nullptr;
  Values best_values;
  Values values;
  // A sentence of ours that holds another in a value begins with its own words, and
  // translates the one inside through that value; the one inside, taken for the whole,
  // would leave the words around it in English.
  auto ahead = [](const Template& a, const Template& b) {
    const bool a_leads = !a.literals.front().empty(), b_leads = !b.literals.front().empty();
    return a_leads != b_leads ? a_leads : a.literal_size > b.literal_size;
  };
  for (const Template& t : templates_) {
    if ((best && !ahead(t, *best)) || text.size() < t.literal_size) continue;
    const std::string& first = t.literals.front();
    const std::string& last = t.literals.back();
    if (!text.starts_with(first) || !text.ends_with(last)) continue;
    values.clear();
    if (!place_values(t, text, 0, first.size(), text.size() - last.size(), values)) continue;
    best = &t;
    best_values = values;
  }
  if (!best) return std::nullopt;
  return Filled{best->row, std::move(best_values)};
}

const Catalogue& catalogue() {
  static const Catalogue kCatalogue(catalogue_rows());
  return kCatalogue;
}

std::string_view column(const CatalogueRow& row, Language language) {
  switch (language) {
    case Language::Korean: return row.ko;
    case Language::Japanese: return row.ja;
    case Language::System:
    case Language::English: break;
  }
  return row.en;
}

namespace {

std::optional<Catalogue::Filled> matched(const Catalogue& cat, std::string_view text) {
  if (&cat != &catalogue()) return cat.match(text);
  if (const auto it = t_matches.find(text); it != t_matches.end()) return it->second;
  if (t_matches.size() >= kMatchCacheLimit) t_matches.clear();
  return t_matches.emplace(std::string(text), cat.match(text)).first->second;
}

std::string translate_text(const Catalogue& cat, std::string_view text, Language language, int nesting,
                           UntranslatedObserver untranslated);

// How a text's composed parts and the runs between them are drawn. A part whose key is
// no row is drawn as written (invalid UTF-8 from outside that happens to take its shape);
// leaving the window, one in the text itself is its key filled with its values, since
// only compose writes one there, while one inside a value may be the value's own bytes.
// Outside text is translated (paragraph by paragraph) where it stands for a text of
// ours, and kept as written elsewhere and in English for leaving the window.
struct Drawing {
  const Catalogue& cat;
  Language language;
  UntranslatedObserver untranslated;
  bool leaving = false;

  std::string run(std::string_view raw, bool escaped, bool ours) const {
    const std::string text = escaped ? unescape(raw) : std::string(raw);
    if (leaving || text.empty()) return text;
    if (!ours) {
      if (untranslated) untranslated(text);
      return text;
    }
    constexpr std::string_view kBreak = "\n\n";
    std::string out;
    for (std::size_t at = 0;;) {
      const std::size_t end = std::min(text.find(kBreak, at), text.size());
      if (end > at)
        out += translate_text(cat, std::string_view(text).substr(at, end - at), language, 0, untranslated);
      if (end == text.size()) return out;
      out += kBreak;
      at = end + kBreak.size();
    }
  }

  std::string part(const Part& p) const {
    const std::string key = unescape(p.key);
    const CatalogueRow* row = cat.find(key);
    const std::string_view shown = row ? column(*row, leaving ? Language::English : language) : key;
    std::vector<std::string> values;
    values.reserve(p.args.size());
    for (const auto& [name, raw] : p.args) values.push_back(text(raw, true, holds_our_text(name)));
    std::vector<Arg> args;
    args.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) args.push_back({p.args[i].first, values[i]});
    return fill_placeholders(shown, args);
  }

  std::string text(std::string_view raw, bool escaped, bool ours) const {
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < raw.size();) {
      std::size_t end = 0;
      if (escaped && raw[i] == kEscape) {
        i += 2;
      } else if (const auto p = raw[i] == kOpen ? read_part(raw, i, end) : std::nullopt;
                 p && ((leaving && !escaped) || cat.find(unescape(p->key)))) {
        out += run(raw.substr(from, i - from), escaped, ours);
        out += part(*p);
        from = i = end;
      } else {
        ++i;
      }
    }
    out += run(raw.substr(from), escaped, ours);
    return out;
  }
};

std::string translate_text(const Catalogue& cat, std::string_view text, Language language, int nesting,
                           UntranslatedObserver untranslated) {
  if (const CatalogueRow* row = cat.find(text)) return std::string(column(*row, language));
  if (nesting < kMaxNesting) {
    if (const auto filled = matched(cat, text)) {
      std::vector<std::string> values;
      values.reserve(filled->values.size());
      for (const auto& [name, value] : filled->values) {
        if (holds_our_text(name)) {
          values.push_back(translate_text(cat, value, language, nesting + 1, untranslated));
        } else {
          if (untranslated) untranslated(value);
          values.push_back(value);
        }
      }
      std::vector<Arg> args;
      for (std::size_t i = 0; i < values.size(); ++i) args.push_back({filled->values[i].first, values[i]});
      return fill_placeholders(column(*filled->row, language), args);
    }
  }
  if (untranslated) untranslated(text);
  return std::string(text);
}

}  // namespace

std::string translate(const Catalogue& cat, std::string_view text, Language language) {
  if (text.contains(kOpen)) return Drawing{cat, language, nullptr}.text(text, false, true);
  return translate_text(cat, text, language, 0, nullptr);
}

std::string translate(std::string_view text) {
  if (text.contains(kOpen)) return Drawing{catalogue(), resolved(), t_untranslated}.text(text, false, true);
  return translate_text(catalogue(), text, resolved(), 0, t_untranslated);
}

std::string translate_paragraphs(std::string_view text) {
  constexpr std::string_view kBreak = "\n\n";
  // A composed text's runs are translated paragraph by paragraph anyway.
  if (text.contains(kOpen) || !text.contains(kBreak) || catalogue().find(text) || matched(catalogue(), text))
    return translate(text);
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(kBreak, at);
    out += translate(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return out;
    out += kBreak;
    at = end + kBreak.size();
  }
}

void set_untranslated_observer(UntranslatedObserver observer) { t_untranslated = observer; }

std::string fill_placeholders(std::string_view text, std::span<const Arg> args) {
  std::string out;
  out.reserve(text.size());
  unsigned positional = 0;
  std::string key;
  while (true) {
    const std::size_t open = text.find('{');
    if (open == std::string_view::npos) {
      out += text;
      return out;
    }
    out += text.substr(0, open);
    text.remove_prefix(open);
    if (text.size() > 1 && text[1] == '{') {
      out += '{';
      text.remove_prefix(2);
      continue;
    }
    const std::size_t close = text.find('}');
    if (close == std::string_view::npos) {
      out += text;
      return out;
    }
    const std::string_view name = text.substr(1, close - 1);
    if (name.empty()) {
      key = std::to_string(positional++);
    } else {
      key = name;
    }
    const Arg* match = nullptr;
    for (const Arg& a : args) {
      if (a.name == key) {
        match = &a;
        break;
      }
    }
    if (match)
      out += match->value;
    else
      out += text.substr(0, close + 1);
    text.remove_prefix(close + 1);
  }
}

std::string compose(std::string_view key, std::span<const Arg> args) {
  std::string out(1, kOpen);
  append_escaped(out, key, false);
  for (const Arg& a : args) {
    assert(std::ranges::none_of(a.name, marker) && "a placeholder's name is plain text");
    out += kArg;
    out += a.name;
    out += kIs;
    append_escaped(out, a.value, true);
  }
  out += kClose;
  return out;
}

bool composed(std::string_view text) {
  for (std::size_t i = text.find(kOpen); i != std::string_view::npos; i = text.find(kOpen, i + 1)) {
    std::size_t end = 0;
    if (const auto p = read_part(text, i, end); p && catalogue().find(unescape(p->key))) return true;
  }
  return false;
}

std::string_view key_of(std::string_view text) {
  std::size_t end = 0;
  const auto p = read_part(text, 0, end);
  return p && end == text.size() ? p->key : text;
}

std::string english(std::string_view text) {
  if (!text.contains(kOpen)) return std::string(text);
  return Drawing{catalogue(), Language::English, nullptr, true}.text(text, false, false);
}

namespace {
// Whatever links the catalogue writes its composed texts out in English, wherever they
// leave the program (standard error, JSON, the clipboard).
[[maybe_unused]] const bool kOutgoingInEnglish = (qv::set_outgoing_converter(&english), true);
}  // namespace

std::string format_text(std::string_view text, std::span<const Arg> args) {
  return fill_placeholders(translate(text), args);
}

std::string lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

testing::ThreadLanguage testing::thread_language() { return {t_preference, t_resolved}; }

void testing::set_thread_language(const ThreadLanguage& language) {
  t_preference = language.preference;
  t_resolved = language.resolved;
}

}  // namespace qv_launcher::i18n
