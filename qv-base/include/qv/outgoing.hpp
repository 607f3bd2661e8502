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

// Whether `text` holds a byte UTF-8 never uses (0xF5 to 0xFF).
bool marked(std::string_view text);

// `text` as it may leave the program: as it is unless marked, a marked one through the
// converter; bytes UTF-8 never uses that are left (no converter, or one that kept some)
// become U+FFFD.
std::string outgoing(std::string_view text);

}  // namespace qv
