// Text on its way out of the program: standard error, JSON, the clipboard. A program may
// keep texts of its own in a marked form, with bytes UTF-8 never uses (0xF5 to 0xFF), and
// installs how such a text is written for the outside; every exit writes outgoing(text),
// so a marked text never leaves as it is stored. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace qv {

using OutgoingConverter = std::string (*)(std::string_view text);
// Replaces the converter; nullptr removes it.
void set_outgoing_converter(OutgoingConverter converter);

// Whether outgoing(text) would change `text`: a converter is installed and `text` holds
// a byte UTF-8 never uses.
bool converts(std::string_view text);

// `text` through the converter where it converts, else as it is: other text, invalid
// UTF-8 among it, is no business of the converter's and meets each exit's own rules.
std::string outgoing(std::string_view text);

}  // namespace qv
