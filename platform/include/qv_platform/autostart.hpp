// Open at Login as an XDG autostart entry: "quorvel-launcher.desktop" in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), naming the launcher's
// own executable. Written atomically; removed to switch it off.
// [X] per-user entry  [ ] system-wide entries, desktop-specific keys. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"

namespace qv_platform::autostart {

namespace fs = std::filesystem;

inline constexpr std::string_view kEntryName = "quorvel-launcher.desktop";

// The registration state; the low bit clear means registered.
enum class Status : std::uint8_t { Enabled = 0, NotRegistered = 1, RequiresApproval = 2, Unavailable = 3 };
inline bool registered(Status s) { return s == Status::Enabled || s == Status::RequiresApproval; }

struct Layout {
  std::optional<fs::path> dir;  // the autostart directory; none: unavailable
  fs::path executable;          // what the entry starts
};

// The per-user autostart directory from the environment (read at each call), and
// this process's executable.
Layout default_layout();

Status status(const Layout& layout);
// Writes or removes the entry; nothing happens when the state already matches.
qv::Status set(const Layout& layout, bool wanted);

// The entry's text; fails for a path the format cannot carry (control
// characters, invalid UTF-8).
qv::Result<std::string> desktop_entry(const fs::path& executable);

}  // namespace qv_platform::autostart
