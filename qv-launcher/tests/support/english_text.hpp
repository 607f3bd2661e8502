// What a stored text of the launcher says in English (i18n::english), also for the
// optional texts of App's domains, so a test compares it with the sentence it expects.
#pragma once

#include <optional>
#include <string>

#include "core/i18n.hpp"

namespace qv_launcher::testing {

inline std::optional<std::string> english(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return i18n::english(*text);
}

}  // namespace qv_launcher::testing
