// Account page pieces the shell relies on. Pure functions; thread-safe.
#pragma once

#include <string_view>

namespace qv_launcher::account_view {

// At most 320 bytes, no control character, exactly one '@' that is neither first nor last.
bool email_input_valid(std::string_view text);

}  // namespace qv_launcher::account_view
