#include "core/clock_text.hpp"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>

namespace qv_launcher {

namespace {

constexpr std::int32_t kMaxFormatUnits = 64;

struct CloseFormat {
  void operator()(UDateFormat* f) const { udat_close(f); }
};
using Format = std::unique_ptr<UDateFormat, CloseFormat>;

enum class Style : std::uint8_t { Time, Date };

std::string_view locale_of(i18n::Language language) {
  return language == i18n::Language::System ? i18n::code(i18n::Language::English) : i18n::code(language);
}

// The wall clock's fields are formatted as a moment in UTC, so ICU's own idea of the
// local zone never moves them. Made once per thread and language: opening one loads the
// locale's data.
UDateFormat* format_for(Style style, i18n::Language language) {
  thread_local std::array<Format, 2 * i18n::kLanguageCount> formats;
  Format& slot = formats[static_cast<std::size_t>(style) * i18n::kLanguageCount + static_cast<std::size_t>(language)];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string locale(locale_of(language));
    const UDateFormatStyle time = style == Style::Time ? UDAT_SHORT : UDAT_NONE;
    const UDateFormatStyle date = style == Style::Date ? UDAT_SHORT : UDAT_NONE;
    slot.reset(udat_open(time, date, locale.c_str(), u"Etc/UTC", -1, nullptr, 0, &status));
    if (U_FAILURE(status)) slot.reset();
  }
  return slot.get();
}

std::string format(Style style, i18n::Language language, std::chrono::sys_seconds moment) {
  UDateFormat* f = format_for(style, language);
  if (!f) return {};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
  std::array<UChar, kMaxFormatUnits> units{};
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t n = udat_format(f, static_cast<UDate>(ms), units.data(), kMaxFormatUnits, nullptr, &status);
  if (U_FAILURE(status)) return {};
  std::array<char, 4 * kMaxFormatUnits> bytes{};
  std::int32_t written = 0;
  u_strToUTF8(bytes.data(), static_cast<std::int32_t>(bytes.size()), &written, units.data(), n, &status);
  if (U_FAILURE(status)) return {};
  std::string out(bytes.data(), static_cast<std::size_t>(written));
  // English puts a narrow no-break space before the day period; the interface writes a
  // plain one, as in every other text of ours.
  constexpr std::string_view kNarrowSpace = "\u202f";
  for (std::size_t at; (at = out.find(kNarrowSpace)) != std::string::npos;) out.replace(at, kNarrowSpace.size(), " ");
  return out;
}

}  // namespace

std::string short_time_text(int hour, int minute, i18n::Language language) {
  const std::chrono::sys_seconds moment{std::chrono::hours(hour) + std::chrono::minutes(minute)};
  std::string text = format(Style::Time, language, moment);
  if (!text.empty()) return text;
  // Without the locale's data the 24-hour clock is read in every language.
  char fallback[16];
  std::snprintf(fallback, sizeof fallback, "%d:%02d", hour, minute);
  return fallback;
}

std::string short_date_text(int year, int month, int day, i18n::Language language) {
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  std::string text = format(Style::Date, language, std::chrono::sys_days(date));
  if (!text.empty()) return text;
  char fallback[32];
  std::snprintf(fallback, sizeof fallback, "%04d-%02d-%02d", year, month, day);
  return fallback;
}

}  // namespace qv_launcher
