// The Remote tab's support part: the receive-connections card, the connect-by-ID card
// with its recent partners, and the rename editor. `view` decides everything from the
// Inputs and the page state; `draw` paints it, edits only the typed fields of the
// state (partner ID, the masked partner password, the rename text, the show-password
// box, the partner target they decide), the steps of the rename form's opening and the
// recent list's refusal, which goes when the list closes, and returns what was clicked;
// the support domain carries the clicks out.
// UI thread, during a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/remote_page_result.hpp"
#include "domain/support_credential.hpp"
#include "domain/support_session.hpp"
#include "qv_stream/support_recent.hpp"
#include "screens/support_cards.hpp"

namespace qv_launcher::remote_page {

struct Inputs {
  bool signed_in = false;
  bool checking_sign_in = false;  // the credential store is held elsewhere: not known yet
  std::optional<support::Unserved> unserved;  // why no sign-in could connect by ID
  // Read from the store each frame while signed in; empty while signed out.
  std::vector<qv_stream::support_runtime::RecentConnection> recent;
  std::optional<std::string> recent_refused;  // why their file lists nobody (composed)
  std::uint64_t now_ms = 0;  // wall clock, Unix milliseconds
};

struct View {
  support_view::HostCardView host;
  support_view::ViewerCardView viewer;
  std::vector<qv_stream::support_runtime::RecentConnection> recent;  // the rows' partners, in order
  std::optional<std::string> recent_refused;  // said where the rows would be, in the frame's language
  std::optional<std::string> removal_refused;  // said under the rows while the list is open
  bool repaint_soon = false;  // ask for a frame within 500 ms
  bool operator==(const View&) const = default;
};

View view(const Inputs& in, const support::State& s);
Result draw(const View& v, support::State& s);

}  // namespace qv_launcher::remote_page
