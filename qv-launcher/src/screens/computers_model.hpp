// The Computers page's decisions, without drawing: its view state and what one frame
// does to it (space change, vanished selection, automatic selection), the layouts by
// width, the list's groups with search and filter, the address column, and the texts
// of the inspector, the compact detail and the add form. Pure; UI thread by use.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/action.hpp"
#include "qv_stream/launcher.hpp"
#include "widgets/color.hpp"

namespace qv_launcher::computers_view {

using qv_stream::launcher::Dial;
using qv_stream::launcher::Row;

// The page's memory between frames; nothing of it is saved.
// The chips above the list, in their order.
enum class Filter : std::uint8_t { All, Online, Offline };

struct State {
  std::string search;
  std::optional<std::string> selected;  // a row's key
  // Never drawn yet, the personal space (inner none) or one workspace id.
  std::optional<std::optional<std::string>> space;
  std::array<bool, 4> open{};  // the list's groups, in group order
  bool initialised = false;
  bool add_form_open = false;
  // The add form's address field takes the keyboard in the first frame that draws it.
  bool add_form_focus = false;
  // The add form's height and the window's size as the last frame drew them: a form that
  // grew since, or a window that took another size, brings the form's end into view.
  struct FormDrawn {
    float height = 0;
    float window_width = 0;
    float window_height = 0;
  };
  FormDrawn add_form_drawn;
  Filter filter = Filter::All;
};

// Steps 2-5 of a frame, before anything is drawn: the first frame opens the groups; a
// change of space clears the selection, closes the add form and resets the filter; a
// selected key no row has any more is dropped; with nothing selected and the form closed
// the first online row (else the first row) is selected. `workspace`: none in the
// personal space.
void begin_frame(State& s, const std::optional<std::string>& workspace, std::span<const Row> rows);

// ---- layouts ----

enum class Layout : std::uint8_t { Narrow, Compact, TwoPane };
// The available width less the page margin, never below 220.
float working_width(float available);
Layout layout_for(float working);

struct PageGeometry {
  Layout layout = Layout::Narrow;
  float working = 0;
  float list_width = 0;    // the list panel's card
  float bottom_height = 0;  // compact and narrow: the panel under the list
  float gap = 0;            // between the list and the bottom panel
};
PageGeometry page_geometry(float available, bool add_form_open);

struct ListGeometry {
  float margin = 0;  // horizontal, inside the card
  float inner = 0;
  float chip_width = 0;
  std::optional<float> chip_gap;  // none: the toolkit's usual spacing
  bool toolbar_in_chip_row = false;
};
ListGeometry list_geometry(float card_width, bool personal);

// Offsets from a row's (or the column header's) left edge; a column absent is not drawn.
struct Columns {
  float label_width = 0;
  std::optional<float> address;  // its left edge
  float address_width = 0;
  std::optional<float> status;
  float status_width = 0;
};
Columns row_columns(float width);
// The header captions' left edges; none for a caption that does not fit.
struct HeaderColumns {
  std::optional<float> name, address, status;
};
HeaderColumns header_columns(float width);

// ---- rows and groups ----

// 0 recent connections, 1 my (assigned) computers, 2 saved addresses, 3 offline.
int group_of(const Row& row);
// The search text trimmed and lower-cased (full Unicode mapping).
std::string needle_of(std::string_view search);
bool matches_search(const Row& row, std::string_view needle);
bool matches_filter(const Row& row, Filter filter);
// The address column: "—" when empty, a company public ID of twelve digits grouped by
// three, otherwise as stored.
std::string display_address(const Row& row);
// A saved address of this computer, not named by a directory: Edit and Delete apply.
bool editable(const Row& row);

struct GroupView {
  int group = 0;
  std::string title;  // translated, with two spaces and the member count
  Rgba dot;
  bool rows_shown = false;
  bool toggles = false;              // a click on the header flips its flag
  std::vector<std::size_t> members;  // indices into the rows, in their order
};
// The groups shown, in order; group 2 only in the personal space.
std::vector<GroupView> groups(const State& s, std::span<const Row> rows, bool personal);
// The line under an empty list, translated; none when some group shows a row.
std::optional<std::string> empty_text(const State& s, std::span<const GroupView> groups, bool personal);

// ---- the selected computer ----

std::string os_name(qv_stream::launcher::OsKind kind);  // translated
// Where the row lives: the workspace's name, else "Company computers"; saved addresses
// or my computers in the personal space. Translated.
std::string space_text(const Row& row, bool personal, const std::optional<std::string>& workspace_name);
// The last connection in the interface language: its day, and its time and any date in
// that language's own form; a row that has only the English text, that text translated.
std::string last_connected_text(const Row& row);
// The compact detail's one line of facts.
std::string metadata_line(const Row& row, bool personal, const std::optional<std::string>& workspace_name,
                          std::int64_t now_ms);
// Why the row's Connect is grey, where its status does not say it (translated): a saved
// address with no certificate approved for it, or with no address at all; none for a row
// that can be dialled, or whose status tells why not.
std::optional<std::string> connect_refusal(const Row& row);
// The inspector's captions (translated) and values.
std::vector<std::pair<std::string, std::string>> inspector_facts(const Row& row, bool personal,
                                                                 const std::optional<std::string>& workspace_name,
                                                                 std::int64_t now_ms);

}  // namespace qv_launcher::computers_view
