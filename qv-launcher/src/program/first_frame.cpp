#include "program/first_frame.hpp"

#include <SDL_opengl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace qv_launcher::first_frame {

namespace {

constexpr const char* kVariable = "QV_BENCH_FIRST_FRAME";
// The field of /proc/PID/stat that holds the start time, in clock ticks since boot.
constexpr int kStartTimeField = 22;

}  // namespace

bool wanted() {
  static const bool asked = [] {
    const char* v = std::getenv(kVariable);
    return v && std::strcmp(v, "1") == 0;
  }();
  return asked;
}

std::optional<long long> ms_since_process_start() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name may hold spaces and parentheses: fields are counted after its last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= kStartTimeField; ++i) {
    if (!(fields >> field)) return std::nullopt;
    if (i == kStartTimeField) start_ticks = std::stoull(field);
  }
  const long ticks_per_s = ::sysconf(_SC_CLK_TCK);
  timespec now{};
  if (ticks_per_s <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  const long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return now_ms - static_cast<long long>(start_ticks * 1000 / static_cast<unsigned long long>(ticks_per_s));
}

void frame_presented() {
  static bool printed = false;
  if (printed || !wanted()) return;
  printed = true;
  // On screen means drawn, not only queued.
  glFinish();
  if (const auto ms = ms_since_process_start()) {
    std::printf("first-frame-ms %lld\n", *ms);
    std::fflush(stdout);
  }
}

}  // namespace qv_launcher::first_frame
