// A moment as the pages print it: "YYYY-MM-DD HH:MM UTC", the minute it falls in.
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace qv_launcher {

// `ms` milliseconds since 1970-01-01 UTC, rounded down to its minute; every int64 value
// gets its own proleptic Gregorian date (the year is not cut to 16 bits).
std::string utc_minute_text(std::int64_t ms);

}  // namespace qv_launcher
