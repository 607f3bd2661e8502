// The pure steps of start-up, apart from the window so the headless tests reach them.
// Main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "core/startup_types.hpp"
#include "qv/error.hpp"

namespace qv_launcher {

namespace fs = std::filesystem;

// True when an argument is exactly "--background"; nothing else is interpreted.
bool background_requested(std::span<const char* const> args);

// The setup purpose a profile starts with: Ask when none of the ten
// well-known files exists (links are not followed), else NotAsked; NotAsked without a
// configuration directory or when a look-up fails other than "not found".
SetupPurpose fresh_profile_purpose(const std::optional<fs::path>& config_dir, const fs::path& client_settings,
                                   const fs::path& host_settings);

// Makes a missing client settings file name the hosted directory; an existing
// one is only read and parsed. True when the file was created.
qv::Result<bool> initialize_fresh_client_directory(const fs::path& client_path);

}  // namespace qv_launcher
