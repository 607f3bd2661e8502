// The Remote tab's direct connect card: an address and a port typed by the user become
// the target the shell probes. `layout` decides the row or stacked arrangement from the
// body's width; `draw` paints the card, edits the two texts and returns the request.
// UI thread, during a frame.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>

#include "domain/direct_connect.hpp"
#include "widgets/color.hpp"

namespace qv_launcher::direct_connect {

// The body width from which address, port and button share one row.
inline constexpr float kOneRowWidth = 620;

struct Layout {
  bool one_row = false;
  float address_width = 0;
  float port_width = 0;
  float button_width = 0;
};
// `width` is the body's available width, `spacing` the toolkit's horizontal item spacing.
Layout layout(float width, float spacing);

struct Inputs {
  std::string status;  // the shell's notice line, as written; empty: no status row
  bool busy = false;   // a probe runs: a turning mark leads the status row
  bool failed = false;  // the status says why something failed: drawn as an error
};

struct Result {
  std::optional<std::string> request;  // the target to probe
  bool repaint_soon = false;           // the mark turns: draw again within 50 ms
};

// The card's body, inside the reference card the caller draws. A request comes from the
// button, or from Enter ending the edit of the address field (never the port field). A
// failure new to the card is scrolled into view.
Result draw(const Inputs& in, State& s);

// The whole card: the green reference card "직접 연결" with the chain-link icon.
Result draw_card(const Inputs& in, State& s);

}  // namespace qv_launcher::direct_connect

namespace qv_launcher::remote_view {
// Two open links on the diagonal from lower left to upper right, a bar across them;
// about 21 points across, centred at `center`.
void paint_chain_link(ImDrawList* painter, Rgba accent, ImVec2 center);
}  // namespace qv_launcher::remote_view
