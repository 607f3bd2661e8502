/*
 * Loads and saves the interface language as a small key=value text file. Loading passes a
 * size-bounded read through a UTF-8 check to the line parser, and a failure at either step gives
 * Language::System instead of an error. Saving creates the parent directories first, then writes
 * the whole file anew, so lines added by hand are lost. The overloads without a path do the same
 * on language_file().
 */
#include "core/language_pref.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "qv/private_file.hpp"
#include "qv/text.hpp"
#include "qv_stream/settings.hpp"

namespace qv_launcher::i18n {
namespace {

namespace fs = std::filesystem;
namespace pf = qv::private_file;

// The file holds two short lines; anything far larger is not ours.
constexpr std::size_t kMaxLanguageFileBytes = 64 * 1024;

Language parse_preference(std::string_view text) {
  std::optional<std::string_view> candidate;
  for (const std::string_view line : qv_stream::settings::split_lines(text)) {
    // Only the first '=' splits: "language = ko" gives the key "language" and, once trimmed, the
    // value "ko".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // A later "language" line replaces an earlier one.
    if (qv::text::trim(line.substr(0, eq)) == "language") candidate = line.substr(eq + 1);
  }
  if (!candidate) return Language::System;
  const std::string_view value = qv::text::trim(*candidate);
  if (value == "en") return Language::English;
  if (value == "ko") return Language::Korean;
  if (value == "ja") return Language::Japanese;
  // An unknown code on the last "language" line ends here, even if an earlier line said "ko".
  return Language::System;
}

// mkdir -p, each directory it makes private to the user (not the umask's mode).
qv::Status create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  fs::path made;
  for (const fs::path& part : dir) {
    made /= part;
    // Parents come before children, as mkdir makes one level; EEXIST passes, so an existing
    // directory keeps its mode.
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
      return qv::fail_errno(errno, "create directory " + made.string());
  }
  return {};
}

}  // namespace

fs::path language_file() {
  return qv_stream::settings::client_path().replace_filename(kLanguageFileName);
}

Language load_language(const fs::path& file) {
  const pf::FileRule rule{.max_bytes = kMaxLanguageFileBytes, .forbidden_bits = 0, .require_owner = false};
  const auto text = pf::read(file, rule);
  if (!text || !qv::text::valid_utf8(*text)) return Language::System;
  return parse_preference(*text);
}

qv::Status save_language(const fs::path& file, Language language) {
  if (auto st = create_private_dirs(file.parent_path()); !st) return st;
  const std::string text = "# Quorvel launcher UI preferences\nlanguage = " + std::string(code(language)) + "\n";
  return pf::write_atomic(file, text, pf::WriteOptions{});
}

Language load_language() { return load_language(language_file()); }
qv::Status save_language(Language language) { return save_language(language_file(), language); }

}  // namespace qv_launcher::i18n
