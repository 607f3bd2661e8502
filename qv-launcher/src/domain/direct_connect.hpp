// The texts of the Remote tab's direct connect card, kept by the shell between frames
// and edited in place by the card. Plain values; UI thread.
#pragma once

#include <string>

namespace qv_launcher::direct_connect {

struct State {
  std::string address;
  std::string port = "7000";
  // The failure last brought into view, as drawn, and the window height it was brought
  // into view at: scrolling away from it afterwards is the user's choice.
  std::string failure_in_view;
  float failure_in_view_at = 0;
};

}  // namespace qv_launcher::direct_connect
