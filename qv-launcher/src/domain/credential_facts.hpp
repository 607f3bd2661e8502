// What a read of the saved Viewer credential found, as the pages show it: none saved,
// one saved, the store held by another process (nothing is known until it lets go), or
// the credential refused with the reason and the path it concerns. A pure rule over the
// read's outcome; the read itself is a store's (Services). Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"

namespace qv_launcher::credential_facts {

enum class Found : std::uint8_t { Absent, Present, Busy, Refused };

struct Facts {
  Found found = Found::Absent;
  // Refused only: an English sentence with a {path} placeholder, and the path (or the
  // path with its cause, composed by file_failure::named; or, for a failure that names
  // none, the error's text).
  std::string_view reason;
  std::string path;
  bool operator==(const Facts&) const = default;
};

// A strict read's outcome (true: a credential is saved) sorted by its typed causes;
// `folder` is the credential folder the read looked in.
Facts from_read(const qv::Result<bool>& saved, const std::filesystem::path& folder);

// Why the saved sign-in cannot be used, in the interface language, with its path; none
// unless Refused. UI thread (it translates).
std::optional<std::string> refusal_text(const Facts& facts);

}  // namespace qv_launcher::credential_facts
