/*
 * Decides what the Computers page shows, without drawing anything. Each frame, begin_frame first
 * brings the State in line with the current space and rows; the geometry functions then turn
 * widths into layouts and column offsets, and groups sorts the rows into titled sections by search
 * and filter. The remaining functions build texts for the selected row and the empty list. State
 * is the only memory between frames and only begin_frame writes to it here; the rest compute from
 * their arguments. Group numbers 0 to 3 index both kGroups and State::open, so those must keep the
 * same order.
 */
#include "screens/computers_model.hpp"

#include <algorithm>

#include "core/clock_text.hpp"
#include "core/i18n.hpp"
#include "core/ui_text.hpp"
#include "qv/text.hpp"
#include "screens/computers_status.hpp"
#include "widgets/layout.hpp"

namespace qv_launcher::computers_view {

namespace {

using qv_stream::launcher::OsKind;
using Kind = qv_stream::launcher::RowStatus::Kind;

constexpr float kMinWorking = 220;
constexpr float kCompactFrom = 580;
constexpr float kTwoPaneFrom = 860;
// The page draws the pane 258 wide at the right edge, which leaves a gap of 12 beside the list.
constexpr float kInspectorPane = 270;  // the right pane and its gap

struct GroupSpec {
  std::string_view personal_title;
  std::string_view company_title;
  Rgba dot;
};
// Indexed by the result of group_of; a reordering here must be matched there, in State::open and
// in the test for group 2 in groups.
constexpr std::array<GroupSpec, 4> kGroups = {{
    {"최근 연결", "최근 연결", rgb(0x3859F9)},
    {"내 컴퓨터", "배정된 컴퓨터", rgb(0x02693E)},
    {"저장한 주소", "저장한 주소", rgb(0x6D4CD6)},
    {"오프라인", "오프라인", rgb(0x72726F)},
}};

bool online_row(const Row& r) { return r.online; }

}  // namespace

void begin_frame(State& s, const std::optional<std::string>& workspace, std::span<const Row> rows) {
  if (!s.initialised) {
    s.open.fill(true);
    s.initialised = true;
  }
  // Compared by hand: `!=` between the two optional types first compares whether each
  // holds a value, so the stored personal space (a held empty id) would differ from
  // itself and reset the page on every frame.
  if (!s.space || *s.space != workspace) {
    // The search text and the open groups survive a change of space; only what is reset below
    // belongs to the old one.
    s.space = workspace;
    s.selected.reset();
    s.add_form_open = false;
    s.filter = Filter::All;
  }
  // Hidden by the search or the filter is not gone: only a key no row has is dropped.
  if (s.selected && std::ranges::find(rows, *s.selected, &Row::key) == rows.end()) s.selected.reset();
  // An open add form keeps the selection empty, and the check for no rows protects rows.front()
  // below. The automatic choice looks at all rows, so it can pick one that the search or filter
  // hides.
  if (s.selected || s.add_form_open || rows.empty()) return;
  const auto online = std::ranges::find_if(rows, online_row);
  s.selected = (online != rows.end() ? *online : rows.front()).key;
}

float working_width(float available) { return std::max(available - kPageMargin, kMinWorking); }

Layout layout_for(float working) {
  // The lower bounds are inclusive: 580 is already Compact and 860 already TwoPane.
  if (working < kCompactFrom) return Layout::Narrow;
  return working >= kTwoPaneFrom ? Layout::TwoPane : Layout::Compact;
}

PageGeometry page_geometry(float available, bool add_form_open) {
  PageGeometry g;
  g.working = working_width(available);
  g.layout = layout_for(g.working);
  g.list_width = g.layout == Layout::TwoPane ? g.working - kInspectorPane : g.working;
  const bool narrow = g.layout == Layout::Narrow;
  // A starting height: view() adds to it when the selected row has a refusal text to show under
  // the list.
  g.bottom_height = narrow ? 52 : add_form_open ? 260 : 112;
  g.gap = narrow ? 10 : 12;
  return g;
}

ListGeometry list_geometry(float card_width, bool personal) {
  ListGeometry g;
  g.margin = card_width < kCompactFrom ? 12 : 18;
  g.inner = card_width - 2 * g.margin;
  if (g.inner < 390) {
    g.chip_width = 64;
    g.chip_gap = 4;
  } else {
    g.chip_width = 88;
  }
  // At an inner width of 250 the three narrow chips take 3 * 64 + 2 * 4 = 200, leaving 50 for the
  // refresh button, which is 38 wide. The personal space also has the add button there, hence its
  // higher limit.
  g.toolbar_in_chip_row = g.inner >= (personal ? 310 : 250);
  return g;
}

Columns row_columns(float w) {
  Columns c;
  // For w = 500 the address starts at 305 and the status at 410, giving widths of 229 for the
  // label, 91 for the address and 74 for the status. The minimums 180 and 250 take over in narrow
  // lists: at w = 285 the address still fits (180 < 185) but the status does not (250 < 250
  // fails).
  const float col2 = std::max(0.61f * w, 180.0f), col3 = std::max(0.82f * w, 250.0f);
  c.label_width = std::max(col2 - 64 - 12, 60.0f);
  if (col2 < w - 100) {
    c.address = col2;
    c.address_width = std::max(col3 - col2 - 14, 40.0f);
  }
  if (col3 < w - 35) {
    c.status = col3;
    c.status_width = std::max(w - col3 - 16, 28.0f);
  }
  return c;
}

HeaderColumns header_columns(float w) {
  HeaderColumns h;
  auto fits = [w](float left) { return left < w - 28 ? std::optional<float>(left) : std::nullopt; };
  h.name = fits(22);
  // The same fractions and minimums as in row_columns; change them together or the captions no
  // longer stand over their columns.
  h.address = fits(std::max(0.61f * w, 180.0f));
  h.status = fits(std::max(0.82f * w, 250.0f));
  return h;
}

int group_of(const Row& row) {
  // Tested first, so a saved address stays in group 2 whether online or not. An offline row goes
  // to group 3 even if it has a last connection.
  if (row.status.kind == Kind::SavedAddress) return 2;
  if (row.online) return qv::text::trim(row.last_connected).empty() ? 1 : 0;
  return 3;
}

// A search of blanks only gives an empty needle, which counts as no search everywhere.
std::string needle_of(std::string_view search) { return i18n::lower(qv::text::trim(search)); }

bool matches_search(const Row& row, std::string_view needle) {
  if (needle.empty()) return true;
  // The needle must come from needle_of, since only the fields are lower-cased here. The last
  // connection is matched as stored, not in the form last_connected_text shows.
  for (const std::string* field : {&row.label, &row.address, &row.id, &row.last_connected})
    if (i18n::lower(*field).find(needle) != std::string::npos) return true;
  return false;
}

bool matches_filter(const Row& row, Filter filter) {
  switch (filter) {
    case Filter::All: return true;
    case Filter::Online: return row.online;
    case Filter::Offline: return !row.online;
  }
  return true;
}

std::string display_address(const Row& row) {
  if (row.address.empty()) return "—";
  // Only a "team:" row with exactly twelve ASCII digits is regrouped: "123456789012" becomes "123
  // 456 789 012". The size check also keeps the substr calls below in range.
  const bool public_id = row.key.size() >= 5 && row.key.starts_with("team:") && row.address.size() == 12 &&
                         std::ranges::all_of(row.address, [](char c) { return c >= '0' && c <= '9'; });
  if (!public_id) return row.address;
  const std::string& a = row.address;
  return a.substr(0, 3) + " " + a.substr(3, 3) + " " + a.substr(6, 3) + " " + a.substr(9, 3);
}

bool editable(const Row& row) { return row.key.starts_with("saved:") && !row.hosted; }

std::vector<GroupView> groups(const State& s, std::span<const Row> rows, bool personal) {
  const std::string needle = needle_of(s.search);
  std::vector<GroupView> out;
  for (int g = 0; g < static_cast<int>(kGroups.size()); ++g) {
    if (g == 2 && !personal) continue;
    GroupView v;
    v.group = g;
    // Members are indices, so the result is valid only with the same rows in the same order.
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (group_of(rows[i]) == g && matches_filter(rows[i], s.filter) && matches_search(rows[i], needle))
        v.members.push_back(i);
    // An empty group keeps its header, with a count of 0, unless a search or filter is what
    // emptied it.
    if (v.members.empty() && (!needle.empty() || s.filter != Filter::All)) continue;
    const GroupSpec& spec = kGroups[static_cast<std::size_t>(g)];
    v.title = ui_text(personal ? spec.personal_title : spec.company_title) + "  " + std::to_string(v.members.size());
    v.dot = spec.dot;
    // A search shows the matches of closed groups too, without touching s.open, so they close
    // again when it is cleared. Toggling is off meanwhile, as a click would flip a flag with no
    // visible effect.
    v.rows_shown = s.open[static_cast<std::size_t>(g)] || !needle.empty();
    v.toggles = needle.empty();
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<std::string> empty_text(const State& s, std::span<const GroupView> groups, bool personal) {
  const bool any_row = std::ranges::any_of(groups, [](const GroupView& g) { return g.rows_shown && !g.members.empty(); });
  if (any_row) return std::nullopt;
  // Checked before the space texts, because rows may exist and merely be hidden.
  if (!needle_of(s.search).empty() || s.filter != Filter::All) return ui_text("검색 또는 필터에 맞는 컴퓨터가 없습니다.");
  if (personal) return ui_text("내 컴퓨터가 없습니다. 컴퓨터를 등록하거나 주소를 추가하세요.");
  return ui_text("배정된 회사 컴퓨터가 없습니다. 회사 관리자에게 접속 권한을 요청하세요.");
}

std::string os_name(OsKind kind) {
  switch (kind) {
    case OsKind::MacOs: return "macOS";
    case OsKind::Linux: return "Linux";
    case OsKind::Windows: return "Windows";
    case OsKind::Other: break;
  }
  return ui_text("알 수 없음");
}

std::string space_text(const Row& row, bool personal, const std::optional<std::string>& workspace_name) {
  if (!personal) return workspace_name ? *workspace_name : ui_text("회사 컴퓨터");
  return ui_text(row.status.kind == Kind::SavedAddress ? "저장한 주소" : "내 컴퓨터");
}

std::string last_connected_text(const Row& row) {
  if (!row.last_use) return ui_text(row.last_connected);
  using Day = qv_stream::connections::LastUse::Day;
  const qv_stream::connections::LastUse& use = *row.last_use;
  const i18n::Language language = i18n::resolved();
  const std::string time = short_time_text(use.hour, use.minute, language);
  switch (use.day) {
    case Day::Today: return i18n::format_text("Today {time}", {{"time", time}});
    case Day::Yesterday: return i18n::format_text("Yesterday {time}", {{"time", time}});
    case Day::Dated: break;
  }
  return short_date_text(use.year, use.month, use.day_of_month, language) + " " + time;
}

std::string metadata_line(const Row& row, bool personal, const std::optional<std::string>& workspace_name,
                          std::int64_t now_ms) {
  std::string line = space_text(row, personal, workspace_name);
  // An unknown system is left out here, while inspector_facts lists it as unknown.
  if (row.os != OsKind::Other) line += " · " + os_name(row.os);
  if (!row.address.empty()) line += " · " + row.address;
  if (!row.last_connected.empty()) {
    line += i18n::format_text(" · 최근 연결 {last}", {{"last", last_connected_text(row)}});
  }
  if (row.guest_expires_at) line += " · " + remote_view::guest_access_detail(*row.guest_expires_at, now_ms);
  return line;
}

std::vector<std::pair<std::string, std::string>> inspector_facts(const Row& row, bool personal,
                                                                 const std::optional<std::string>& workspace_name,
                                                                 std::int64_t now_ms) {
  // The inspector draws the facts in this order and uses each caption as a widget ID, so captions
  // within one row must differ.
  std::vector<std::pair<std::string, std::string>> facts;
  facts.emplace_back(ui_text("공간"), space_text(row, personal, workspace_name));
  facts.emplace_back(ui_text("운영체제"), os_name(row.os));
  facts.emplace_back(ui_text(personal ? "연결 주소" : "공개 ID"), display_address(row));
  if (!row.last_connected.empty()) facts.emplace_back(ui_text("최근 연결"), last_connected_text(row));
  if (row.guest_expires_at)
    facts.emplace_back(ui_text("Guest access"), remote_view::guest_access_detail(*row.guest_expires_at, now_ms));
  return facts;
}

std::optional<std::string> connect_refusal(const Row& row) {
  // A row of another kind that cannot be dialled gets no text here, because its status label
  // already gives the reason.
  if (row.dial || row.status.kind != qv_stream::launcher::RowStatus::Kind::SavedAddress) return std::nullopt;
  // A saved address is keyed and named by its address.
  if (row.unpinned)
    return i18n::format_text(
        "No certificate is pinned for {address} yet. Connect to it once from + Add to check and approve its "
        "certificate.",
        {{"address", row.id}});
  return ui_text("No address is saved for this computer. Edit it to add one.");
}

}  // namespace qv_launcher::computers_view
