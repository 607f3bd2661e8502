#include "app/frame/host_messages.hpp"

#include "core/i18n.hpp"

namespace qv_launcher::ui {

// The lines that end in an error are template rows ("Could not start Personal Host: {error}"),
// which translation recognises: the error in the interface language where it is one of
// our sentences, as written where the system or the server wrote it.
std::string personal_host_message_text(std::string_view message) { return i18n::translate(message); }

}  // namespace qv_launcher::ui
