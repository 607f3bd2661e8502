// Linked into every test program that links the launcher's core: the interface language
// of the main thread, where the cases run, is kept across each case. A case that draws
// in Japanese and leaves it so fails, instead of the later ones that read English.
#include <optional>
#include <string>

#include "core/i18n.hpp"
#include "core/i18n_test_helper.hpp"
#include "testsupport/kept_state.hpp"

namespace {

namespace i18n = qv_launcher::i18n;

i18n::testing::ThreadLanguage g_noted;

std::string describe(const i18n::testing::ThreadLanguage& l) {
  return std::string(i18n::code(l.resolved == i18n::Language::System ? i18n::system_language() : l.resolved)) +
         " (chosen: " + std::string(i18n::code(l.preference)) + ")";
}

// A language not read yet on this thread is the system language: a case that only read it,
// or set it to what it would read, changed nothing.
bool same(const i18n::testing::ThreadLanguage& a, const i18n::testing::ThreadLanguage& b) {
  if (a.preference != b.preference) return false;
  if (a.resolved == b.resolved) return true;
  const auto read = [](i18n::Language l) { return l == i18n::Language::System ? i18n::system_language() : l; };
  return read(a.resolved) == read(b.resolved);
}

void note_language() { g_noted = i18n::testing::thread_language(); }

std::optional<std::string> language_left() {
  const i18n::testing::ThreadLanguage now = i18n::testing::thread_language();
  if (same(g_noted, now)) return std::nullopt;
  i18n::testing::set_thread_language(g_noted);
  return "the interface language was " + describe(g_noted) + " and is left " + describe(now);
}

[[maybe_unused]] const bool kAdded = testsupport::add_kept_state({&note_language, &language_left});

}  // namespace
