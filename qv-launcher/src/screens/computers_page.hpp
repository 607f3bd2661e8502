// The Computers tab: the computers of the current space (the personal space or one
// company workspace) in a searchable, grouped list, the selected computer's details with
// Connect, Edit and Delete, the add-by-address form and the space selector. `view`
// decides from the Inputs and the page state; `draw` paints it, edits only the page
// state and the two form texts, and returns what the user asked for. The add form opens
// with its address field holding the keyboard, closes with Escape as with Cancel, and
// says under its buttons why its last request failed.
// UI thread, during a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/action.hpp"
#include "domain/computers.hpp"
#include "screens/computers_model.hpp"

namespace qv_launcher::computers_view {

struct Inputs {
  const computers::Rows* rows = nullptr;  // outlives the frame
  std::string notice;                     // empty: nothing to say
  bool busy = false;                      // a probe runs: a turning mark leads the notice
  std::int64_t now_ms = 0;                // wall clock, for guest-access expiry
  bool company_check_ended = false;       // the selector says a company it cannot list is unavailable
  // Why the add form's last request failed (as stored), said by the form while it is open
  // and left out of `notice` then; none when it did not fail.
  std::optional<std::string> form_failure;
  float available_width = 0;
  float available_height = 0;
};

// One frame's requests; a later control's write replaces an earlier one.
struct ComputersPageResult {
  std::optional<std::pair<std::string, Dial>> connect;  // the row's label and its dial
  std::optional<std::string> edit;                      // a saved connection's name
  std::optional<std::string> remove;                    // a saved connection's name
  std::optional<std::string> probe;                     // the add form's target
  std::optional<Action> action;                         // the space selector's
  bool refresh = false;
  bool repaint_soon = false;  // the notice's mark turns
};

// What the panels show of the selected row.
struct Selected {
  const Row* row = nullptr;
  std::string status;  // translated
  bool editable = false;
  std::string metadata;                                    // the compact detail's line
  std::vector<std::pair<std::string, std::string>> facts;  // the inspector's
  std::optional<std::string> connect_refused;              // why Connect is grey, where the status does not say
  std::string summary_hover;                               // the narrow summary's four lines
  // Its last line (when last reached, or guest access) is drawn nowhere in the narrow layout.
  bool summary_hover_adds = false;
};

struct View {
  bool personal = true;
  PageGeometry geometry;
  std::string subtitle;
  std::string notice;
  bool busy = false;  // the notice leads with a turning mark
  std::optional<std::string> workspace;
  std::span<const Workspace> workspaces;
  bool company_check_ended = false;
  std::span<const Row> rows;
  std::vector<GroupView> groups;
  std::optional<std::string> empty;
  std::optional<Selected> selected;
  std::optional<std::string> form_failure;  // translated
};

// The rows of the current space.
std::span<const Row> space_rows(const computers::Rows& rows);

View view(const Inputs& in, const State& s);
// Paints the page at the cursor; `address` and `port` are the add form's texts.
ComputersPageResult draw(const View& v, State& s, std::string& address, std::string& port);

// begin_frame, view and draw.
ComputersPageResult draw_page(const Inputs& in, State& s, std::string& address, std::string& port);

}  // namespace qv_launcher::computers_view
