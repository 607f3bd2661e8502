// How the window names a failed read or save of a file of the profile: the file the user
// knows, never the temporary a save is written through, and the cause in words of the
// catalogue where it is one a user meets, so it is drawn in the interface language.
// Pure; any thread (it composes, the UI thread translates).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"
#include "qv/private_file.hpp"

namespace qv_launcher::file_failure {

// `error` of a read or save of `file`, composed (i18n::compose) as "{path}: <cause>":
// for a refused kind of file (a folder, a link, a file too large, open to others, of
// another owner), a saved credential that is no text, or a saved connections or recent
// connections file whose bytes are not what it holds (UTF-8 text, JSON, a list of recent
// connections) the path it refused, for a system error a user meets (permission, a
// read-only or full disk, a missing file or folder) `file`. Another system error is `file`
// with the system's own words; an error of no system call, its own text.
std::string named(const qv::Error& error, const std::filesystem::path& file);

// named() where `error` is a refusal by the file rules, a file's bytes named above, or a
// system error; nothing for another error of no system call (a record of the wrong form in
// another file, a failed request).
std::optional<std::string> named_if_file(const qv::Error& error, const std::filesystem::path& file);

// named() for the file `name` of the profile's configuration folder; the error's own
// text where the profile has none. (The profile is resolved once per process.)
std::string named_in_profile(const qv::Error& error, std::string_view name);

// `path` refused by the file rules for `what`, composed as named() composes it.
std::string refused(qv::private_file::Violation what, const std::filesystem::path& path);

}  // namespace qv_launcher::file_failure
