// Interface languages: the language value, the current language of the UI thread,
// detection of the system language, and translation of every drawn text through the
// English/Korean/Japanese catalogue, with placeholder filling.
// The catalogue and the system language are built once, safely under races; the
// preference and the resolved language are per thread (the UI thread sets and reads them).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/i18n_catalogue.hpp"

namespace qv_launcher::i18n {

enum class Language : std::uint8_t { System = 0, English = 1, Korean = 2, Japanese = 3 };
inline constexpr int kLanguageCount = 4;

// "system", "en", "ko", "ja": the codes of the preference file.
std::string_view code(Language language);

// The user's choice on this thread; System until start-up or a chooser sets it.
Language preference();
void set_preference(Language language);

// The language texts are drawn in on this thread, never System. Its first read on a
// thread takes the system language.
Language resolved();
// System stands for the detected system language.
void set_resolved(Language language);

// Applies a choice: the preference becomes `choice`, the resolved language the choice
// or, for System, the system language. Fonts are reinstalled separately.
void choose(Language choice);

// The system language, detected once per process.
Language system_language();

// English, Korean or Japanese for a locale or language tag ("ko_KR.UTF-8", "ja-JP").
Language normalize_locale(std::string_view tag);

// Reads an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The first of LC_ALL, LC_MESSAGES, LANG that is set, valid UTF-8 and not blank
// decides; English otherwise. (No system preference command exists here.)
Language detect_system_language(const EnvLookup& env);
Language detect_system_language();

// Every row entered under its source, English, Korean and Japanese texts, in order;
// the first row entered under a text keeps it. The rows must outlive the catalogue.
class Catalogue {
 public:
  explicit Catalogue(std::span<const CatalogueRow> rows);
  // The row that translates `text`, or nullptr.
  const CatalogueRow* find(std::string_view text) const;
  std::size_t size() const { return map_.size(); }
  std::span<const CatalogueRow> rows() const { return rows_; }

  // A text some row's source or English template was filled to make ("Could not reach
  // {address}." for "Could not reach 10.0.0.2:7000."), with the captured values by
  // placeholder name ("0", "1"... for "{}"). A row that begins with fixed text wins over
  // one that begins with a placeholder, then the row with the most literal text;
  // a value never spans a paragraph break; a path takes the latest place that fits, so a
  // path holding the text that follows it is not cut there. A template whose fixed text
  // is a word or two on one side of its only placeholder ("Removed {name}", "Host: {}")
  // takes no free text (see free_text; a "{}" not even one lower-case word) where the
  // placeholder keeps its value as written.
  struct Filled {
    const CatalogueRow* row = nullptr;
    std::vector<std::pair<std::string, std::string>> values;
  };
  std::optional<Filled> match(std::string_view text) const;

 private:
  struct Template {
    const CatalogueRow* row;
    std::vector<std::string> literals;  // one more than names: the text around each placeholder
    std::vector<std::string> names;
    std::size_t literal_size;
    bool label_only;
  };
  using Values = std::vector<std::pair<std::string, std::string>>;
  static bool place_values(const Template& t, std::string_view text, std::size_t i, std::size_t at,
                           std::size_t end, Values& values);
  std::span<const CatalogueRow> rows_;
  std::unordered_map<std::string_view, const CatalogueRow*> map_;
  std::vector<Template> templates_;
};

// The program's catalogue, built at its first use.
const Catalogue& catalogue();

// The column of `language` (System reads as English).
std::string_view column(const CatalogueRow& row, Language language);

// Whether a placeholder of this name holds a text of our own (an error, a reason, a
// notice, a catalogue label such as "host configuration": error, errors, reason, notice,
// e, company, personal, target, label, known) rather than a value kept as written (a
// name, an address, a path, a number, "{}").
bool holds_our_text(std::string_view placeholder);
// Prose rather than a name or an address: a word of lower-case letters beside another
// word ("refused by peer", "Service back"; not "Office PC", "lab", "my-mac.local",
// "10.0.0.2"), or, `even_alone`, a lower-case word by itself ("unreachable").
bool free_text(std::string_view value, bool even_alone);

// `text` in `language` through `cat`. A composed part (see compose) is its row's text in
// `language`, found by its key alone, filled with its values as written; a value composed
// itself is drawn in `language` too, and an outside one where its placeholder holds a
// text of our own is translated as below. The rest is outside text, paragraph by
// paragraph around composed parts: a row's text is that row's translation; a text no row
// holds but a template row was filled to make (a library's sentence) is that row's
// translation filled with the same values, a value whose placeholder holds a text of our
// own translated again, every other kept as written even where it equals a catalogue
// text (a computer named "Settings"); anything else comes back as written.
std::string translate(const Catalogue& cat, std::string_view text, Language language);
// `text` in the resolved language through the program's catalogue.
std::string translate(std::string_view text);
// translate(text); a text the catalogue lacks is translated paragraph by paragraph
// (parts between blank lines), so a fixed line under a composed one is still translated.
std::string translate_paragraphs(std::string_view text);

// Called with each text translate(text) passes through unchanged (names, addresses,
// server messages), so the fonts can add characters they lack. Per thread; nullptr
// removes it.
using UntranslatedObserver = void (*)(std::string_view text);
void set_untranslated_observer(UntranslatedObserver observer);

struct Arg {
  std::string_view name;   // "0", "1"... for the positional "{}"
  std::string_view value;  // inserted as written: never translated nor rescanned
};
// Fills "{name}" and "{}" in one pass; "{{" writes "{"; a placeholder without an
// argument, an unclosed "{" and "}}" stay as written.
std::string fill_placeholders(std::string_view text, std::span<const Arg> args);
inline std::string fill_placeholders(std::string_view text, std::initializer_list<Arg> args) {
  return fill_placeholders(text, std::span<const Arg>(args.begin(), args.size()));
}

// How a job, a domain step or App keeps a text of ours for later frames: the key of a
// catalogue row (its source or English, as fill_placeholders takes it) and the values, in
// a marked form no outside text holds (bytes UTF-8 never uses), so the row is found by
// its key and the values never decide it. The result may be joined to other text or be
// the value of another composed text; translate draws it in any language, english
// writes it for anything that leaves the window.
std::string compose(std::string_view key, std::span<const Arg> args);
inline std::string compose(std::string_view key, std::initializer_list<Arg> args = {}) {
  return compose(key, std::span<const Arg>(args.begin(), args.size()));
}
// Whether `text` holds a composed part.
bool composed(std::string_view text);
// The key a text that is one composed part was made from; any other text itself. For
// asking what a stored text says ("Sign in failed: {reason}"), whatever its values.
std::string_view key_of(std::string_view text);
// `text` with each composed part in its row's English (a part whose key is no row as its
// key filled with its values), the rest as written: for standard error, logs, files and
// anything else that leaves the window. The program's exits (qv::outgoing: standard
// error, JSON, the clipboard) convert a composed text with it.
std::string english(std::string_view text);
// Lower case by Unicode's rules for no particular language, for matching what the user
// types against names and labels.
std::string lower(std::string_view text);
// translate, then fill_placeholders.
std::string format_text(std::string_view text, std::span<const Arg> args);
inline std::string format_text(std::string_view text, std::initializer_list<Arg> args) {
  return format_text(text, std::span<const Arg>(args.begin(), args.size()));
}

}  // namespace qv_launcher::i18n
