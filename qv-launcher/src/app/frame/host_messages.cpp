#include "app/frame/host_messages.hpp"

#include <array>

#include "core/i18n.hpp"

namespace qv_launcher::ui {

namespace {

// The catalogue rows of the lines that end in an error, each "prefix{}".
constexpr std::array<std::string_view, 4> kEndingInAnError = {
    "Could not start Personal Host: {}",
    "Could not read Personal Host status: {}",
    "Could not save Personal Host registration: {}",
    "Could not verify whether a company Host policy is installed: {}",
};

}  // namespace

std::string personal_host_message_text(std::string_view message) {
  for (const std::string_view row : kEndingInAnError) {
    const std::string_view prefix = row.substr(0, row.size() - 2);
    if (message.starts_with(prefix)) return i18n::format_text(row, {{"0", message.substr(prefix.size())}});
  }
  return i18n::translate(message);
}

}  // namespace qv_launcher::ui
