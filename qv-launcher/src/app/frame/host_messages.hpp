// The Personal Host's status line in the interface language. The shell keeps the line in
// English; a line that ends in an error (from the system or a server) is drawn with its
// prefix translated and the error as written.
#pragma once

#include <string>
#include <string_view>

namespace qv_launcher::ui {

std::string personal_host_message_text(std::string_view message);

}  // namespace qv_launcher::ui
