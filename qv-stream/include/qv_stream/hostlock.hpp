// The host runtime directory of the profile and the capture lock that a running host
// program keeps ("capture.lock", its process id as decimal text).
// Both directories are resolved once per process; every function is thread-safe.
// The launcher only reads the capture lock, deletes it when it names a process that is
// gone, and signals the process it names. Nothing here reports an error: every failure
// reads as "no directory" or "no live host" and the caller words its own message.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "qv_stream/configdir.hpp"

namespace qv_stream::hostlock {

namespace fs = std::filesystem;

// The host runtime directory: "<profile root>/runtime" under a profile override, else
// the ordinary session directory; none when the override is unusable. Not created.
std::optional<fs::path> session_dir();
// The rule behind session_dir().
std::optional<fs::path> session_dir_from(const configdir::ProfileRoot& root);
// "$HOME/Library/Application Support/Quorvel", computed afresh; none without HOME.
std::optional<fs::path> session_dir_name();
// session_dir_name(), resolved once per process.
std::optional<fs::path> ordinary_session_dir();
// The capture lock always lies in the ordinary session directory, so hosts started
// with and without a profile override exclude each other.
std::optional<fs::path> lock_path();

// The process id named by the capture lock when that process exists (EPERM counts as
// existing) and is not this process. A well-formed lock naming a vanished process is
// deleted. Ids of 0 or below name no host (signal 0 to them would probe a process
// group). The lock is read bounded, never through a link, never blocking on a FIFO.
std::optional<std::int32_t> live_pid();
std::optional<std::int32_t> live_pid_at(const fs::path& lock);

// The capture lock's text as a pid: UTF-8, surrounding white space ignored, an optional
// sign, decimal digits, 32 bits. Range checks (above 0) are the reader's.
std::optional<std::int32_t> parse_lock_pid(std::string_view text);

// Sends SIGTERM to `pid` only while the capture lock still names it, then polls every
// 50 ms until the lock no longer names a live `pid` or `timeout` passes. True when, at
// the end, `pid` holds no live capture lock; false for an id of 0 or below.
// Blocks for up to timeout + one poll: never call it on the main thread.
bool stop_expected_pid(std::int32_t pid, std::chrono::milliseconds timeout);
bool stop_expected_pid_at(const fs::path& lock, std::int32_t pid, std::chrono::milliseconds timeout);

}  // namespace qv_stream::hostlock
