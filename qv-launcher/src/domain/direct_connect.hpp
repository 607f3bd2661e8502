// The texts of the Remote tab's direct connect card, kept by the shell between frames
// and edited in place by the card. Plain values; UI thread.
#pragma once

#include <string>

namespace qv_launcher::direct_connect {

struct State {
  std::string address;
  std::string port = "7000";
};

}  // namespace qv_launcher::direct_connect
