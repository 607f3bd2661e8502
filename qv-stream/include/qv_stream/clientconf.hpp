// The client settings file as the viewer's command line: each key/value line
// becomes "--key" and, when the value is not empty, the value. Also the syntax
// check of a certificate fingerprint shared with the settings validation.
// Pure functions except as_args (reads the file); thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv_stream::clientconf {

// The arguments for the configuration directory's "config"; empty without a
// configuration directory or when the file cannot be read as UTF-8.
std::vector<std::string> as_args();
std::vector<std::string> parse(std::string_view text);

// Exactly 64 ASCII hexadecimal digits of either case.
bool valid_fingerprint(std::string_view text);

}  // namespace qv_stream::clientconf
