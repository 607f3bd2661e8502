#include "qv_stream/hostlock.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "qv/private_file.hpp"
#include "qv/text.hpp"
#include "qv_stream/hostlock_test_helper.hpp"

namespace qv_stream::hostlock {

namespace {

constexpr std::string_view kLockName = "capture.lock";
// A pid with any sane amount of surrounding white space fits; a larger file is no lock.
constexpr std::size_t kMaxLockBytes = 4096;
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// Set once each directory is fixed, so that an observer can tell without fixing it itself.
std::atomic<bool> session_dir_fixed{false};
std::atomic<bool> ordinary_session_dir_fixed{false};

}  // namespace

// Optional sign, at least one digit, nothing else, within 32 bits.
std::optional<std::int32_t> parse_lock_pid(std::string_view text) {
  if (!qv::text::valid_utf8(text)) return std::nullopt;
  text = qv::text::trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<fs::path> session_dir_from(const configdir::ProfileRoot& root) {
  if (!root) return std::nullopt;
  if (*root) return **root / "runtime";
  return ordinary_session_dir();
}

std::optional<fs::path> session_dir() {
  static const std::optional<fs::path> resolved = [] {
    auto dir = session_dir_from(configdir::profile_root());
    session_dir_fixed.store(true, std::memory_order_release);
    return dir;
  }();
  return resolved;
}

std::optional<fs::path> session_dir_name() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return fs::path(home) / "Library" / "Application Support" / "Quorvel";
}

std::optional<fs::path> ordinary_session_dir() {
  static const std::optional<fs::path> resolved = [] {
    auto dir = session_dir_name();
    ordinary_session_dir_fixed.store(true, std::memory_order_release);
    return dir;
  }();
  return resolved;
}

std::optional<fs::path> lock_path() {
  auto dir = ordinary_session_dir();
  if (!dir) return std::nullopt;
  return *dir / kLockName;
}

std::optional<std::int32_t> live_pid_at(const fs::path& lock) {
  // The host writes the lock under its own rules; only its shape is checked here.
  const qv::private_file::FileRule rule{.max_bytes = kMaxLockBytes, .forbidden_bits = 0, .require_owner = false};
  auto text = qv::private_file::read(lock, rule);
  if (!text) return std::nullopt;
  const auto pid = parse_lock_pid(*text);
  if (!pid || *pid <= 0 || *pid == ::getpid()) return std::nullopt;
  if (::kill(*pid, 0) == 0 || errno == EPERM) return pid;
  // Well-formed but its process is gone: the host died without cleaning up.
  ::unlink(lock.c_str());
  return std::nullopt;
}

std::optional<std::int32_t> live_pid() {
  auto lock = lock_path();
  if (!lock) return std::nullopt;
  return live_pid_at(*lock);
}

bool stop_expected_pid_at(const fs::path& lock, std::int32_t pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return false;
  auto holds = [&] { return live_pid_at(lock) == pid; };
  if (!holds()) return true;
  if (::kill(pid, SIGTERM) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!holds()) return true;
      std::this_thread::sleep_for(kStopPoll);
    }
  }
  return !holds();
}

bool stop_expected_pid(std::int32_t pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return false;
  auto lock = lock_path();
  if (!lock) return true;  // no lock can name it
  return stop_expected_pid_at(*lock, pid, timeout);
}

bool testing::session_dir_resolved() { return session_dir_fixed.load(std::memory_order_acquire); }
bool testing::ordinary_session_dir_resolved() { return ordinary_session_dir_fixed.load(std::memory_order_acquire); }

}  // namespace qv_stream::hostlock
