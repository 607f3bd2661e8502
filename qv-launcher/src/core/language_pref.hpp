// The saved interface language: "launcher-ui.conf" beside the client settings file.
// Read once at start-up, written only by the Settings page's language chooser.
// Stateless; any thread, though only the UI thread uses it.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/i18n.hpp"
#include "qv/error.hpp"

namespace qv_launcher::i18n {

inline constexpr std::string_view kLanguageFileName = "launcher-ui.conf";

// "launcher-ui.conf" in the directory of the client settings file.
std::filesystem::path language_file();

// The stored choice; System when the file is absent, unreadable, not UTF-8 or holds
// no known code. Never fails.
Language load_language(const std::filesystem::path& file);

// Replaces the file with the two-line preference, creating missing directories 0700.
// On failure the file is as it was and the error says why.
qv::Status save_language(const std::filesystem::path& file, Language language);

// The same on language_file().
Language load_language();
qv::Status save_language(Language language);

}  // namespace qv_launcher::i18n
