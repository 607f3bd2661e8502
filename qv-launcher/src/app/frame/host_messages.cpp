#include "app/frame/host_messages.hpp"

#include "core/i18n.hpp"

namespace qv_launcher::ui {

// The lines that end in an error are template rows ("Could not start Personal Host: {}"),
// which translation recognises with the error kept as written.
std::string personal_host_message_text(std::string_view message) { return i18n::translate(message); }

}  // namespace qv_launcher::ui
