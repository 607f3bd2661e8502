// Code-signature checks with the platform's signing tool: the same command lines and
// the same reading of its report as on the product's home platform. The tool's path
// comes from the system layout; where the tool does not exist, starting it fails and
// the check fails closed. Nothing here treats a signature as valid on its own.
// [x] "--verify --strict --test-requirement" against an inline requirement
// [x] "-dv --verbose=2" report, first "Authority=" line (the leaf signer)
// [ ] running the commands: the caller does, with its own time and output limits
// Stateless; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "qv/process.hpp"

namespace qv_platform::codesign {

// Exits 0 when `code` is validly signed and satisfies `requirement` (text beginning
// with "="). Standard input is the null device.
qv::process::SpawnOptions verify_command(const std::filesystem::path& code, std::string_view requirement);
// Describes the signature of `code`; the report goes to standard error.
qv::process::SpawnOptions describe_command(const std::filesystem::path& code);
// The first line of `report` that begins with "Authority=" (line feeds separate
// lines, a carriage return before one is dropped); later ones name the issuers.
std::optional<std::string_view> first_authority(std::string_view report);

}  // namespace qv_platform::codesign
