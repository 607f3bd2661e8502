#include "core/utc_text.hpp"

#include <cstdio>

namespace qv_launcher {

namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a date, in 64 bits: std::chrono::year stops at 32767 and
// would print a later plan end as a wrapped year.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

}  // namespace

std::string utc_minute_text(std::int64_t ms) {
  constexpr std::int64_t kDayMs = 86'400'000;
  // Floor, not truncation: a moment before the epoch belongs to the minute before it.
  std::int64_t days = ms / kDayMs, rest = ms % kDayMs;
  if (rest < 0) {
    rest += kDayMs;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02u-%02u %02lld:%02lld UTC", static_cast<long long>(date.year), date.month,
                date.day, static_cast<long long>(rest / 3'600'000), static_cast<long long>(rest / 60'000 % 60));
  return out;
}

}  // namespace qv_launcher
