// A local date and wall-clock time as an interface language writes them, in ICU's short
// styles for that language ("12:05 AM", "오전 12:05", "0:05"; "3/7/25", "25. 3. 7.",
// "2025/03/07"). Pure; any thread (each keeps its own formatters).
#pragma once

#include <string>

#include "core/i18n.hpp"

namespace qv_launcher {

// `hour` 0-23 and `minute` of a wall clock; System reads as English.
std::string short_time_text(int hour, int minute, i18n::Language language);
// `month` 1-12 and `day` 1-31 of `year`.
std::string short_date_text(int year, int month, int day, i18n::Language language);

}  // namespace qv_launcher
