// How the window names a failed read or save of a file of the profile: the file the user
// knows, never the temporary a save is written through, and the cause in words of the
// catalogue where it is one a user meets, so it is drawn in the interface language.
// Pure; any thread (it composes, the UI thread translates).
#pragma once

#include <filesystem>
#include <string>

#include "qv/error.hpp"

namespace qv_launcher::file_failure {

// `error` of a read or save of `file`, composed (i18n::compose) as "{path}: <cause>":
// for a refused kind of file (a folder, a link, a file too large, open to others, of
// another owner) the path it refused, for a system error a user meets (permission, a
// read-only or full disk, a missing file) `file`. Another system error is `file` with
// the system's own words; an error of no system call, its own text.
std::string named(const qv::Error& error, const std::filesystem::path& file);

}  // namespace qv_launcher::file_failure
