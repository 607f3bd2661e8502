#include "core/i18n.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <mutex>

#include "qv/text.hpp"

namespace qv_launcher::i18n {
namespace {

// System marks "not yet read on this thread": the resolved language is never System.
thread_local Language t_preference = Language::System;
thread_local Language t_resolved = Language::System;
thread_local UntranslatedObserver t_untranslated = nullptr;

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

Catalogue::Catalogue(std::span<const CatalogueRow> rows) : rows_(rows) {
  map_.reserve(rows.size() * 3);
  for (const CatalogueRow& row : rows) {
    // emplace never replaces: the first row entered under a text keeps it.
    for (std::string_view key : {row.source, row.en, row.ko, row.ja}) map_.emplace(key, &row);
  }
}

const CatalogueRow* Catalogue::find(std::string_view text) const {
  const auto it = map_.find(text);
  return it == map_.end() ? nullptr : it->second;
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

std::string translate(const Catalogue& cat, std::string_view text, Language language) {
  const CatalogueRow* row = cat.find(text);
  return std::string(row ? column(*row, language) : text);
}

std::string translate(std::string_view text) {
  if (const CatalogueRow* row = catalogue().find(text)) return std::string(column(*row, resolved()));
  if (t_untranslated) t_untranslated(text);
  return std::string(text);
}

std::string translate_paragraphs(std::string_view text) {
  constexpr std::string_view kBreak = "\n\n";
  if (catalogue().find(text) || !text.contains(kBreak)) return translate(text);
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

}  // namespace qv_launcher::i18n
