// What the Remote page's support cards were asked in one frame: plain values, carried
// from the frame to App::apply as one Action.
#pragma once

#include <optional>
#include <string>

#include "qv_stream/support_recent.hpp"

namespace qv_launcher::remote_page {

struct Result {
  // The receive card.
  bool turn_on = false;
  bool stop = false;
  bool new_password = false;
  bool toggle_reveal = false;
  std::optional<bool> require_approval;  // the box changed to this
  // The connect card.
  bool connect = false;       // the button, or Enter in the password field
  bool id_submitted = false;  // Enter in the ID field
  std::optional<std::string> remove_recent;
  std::optional<qv_stream::support_runtime::RecentConnection> rename;
  bool rename_save = false;
  bool rename_cancel = false;
  // Not a click: the page scrolled or moved the keyboard, which the next frame carries out.
  bool repaint_soon = false;

  // Nothing was clicked.
  bool empty() const {
    return !turn_on && !stop && !new_password && !toggle_reveal && !require_approval && !connect && !id_submitted &&
           !remove_recent && !rename && !rename_save && !rename_cancel;
  }
};

}  // namespace qv_launcher::remote_page
