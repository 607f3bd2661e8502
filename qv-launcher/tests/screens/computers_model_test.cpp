/*
 * Checks how the computers screen turns widths, rows and state into what it shows: layout
 * breakpoints, grouping and search, the selection kept from frame to frame, status and access
 * texts, and the choices of the space selector. Most cases build a Row by hand, pass it with a
 * cv::State to one function and compare plain values; one test draws the selector through
 * HeadlessUi. begin_frame is the stateful part, so its tests call it several times on the same
 * State and the order of those calls matters. Expected texts depend on the language given to
 * i18n::set_resolved, which outlives a single test.
 */
#include "screens/computers_model.hpp"

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "domain/computers.hpp"
#include "headless_ui.hpp"
#include "screens/computers_status.hpp"
#include "testsupport/manual_clock.hpp"
#include "widgets/layout.hpp"

namespace cv = qv_launcher::computers_view;
namespace rv = qv_launcher::remote_view;
namespace a = qv_launcher::actions;
using qv_launcher::Action;
using qv_stream::launcher::Dial;
using qv_stream::launcher::OsKind;
using qv_stream::launcher::Row;
using qv_stream::launcher::RowStatus;
using StatusKind = RowStatus::Kind;
using qv_stream::team_directory::AccessKind;
using qv_stream::team_directory::Workspace;

namespace {

using Fact = std::pair<std::string, std::string>;

// Fixture for tests that compare English text. It sets the language before each test, so the
// result does not depend on which test ran earlier.
class English : public ::testing::Test {
 protected:
  void SetUp() override { qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::English); }
};

// Builds a row from its key. The online flag and the status kind are set independently:
// row("saved:b", false) is offline in the flag but keeps the default kind Online, so pass both
// where a test depends on the kind.
Row row(std::string key, bool online, StatusKind kind = StatusKind::Online, std::string last = "") {
  Row r;
  r.key = std::move(key);
  r.label = r.key.substr(r.key.find(':') + 1);
  r.id = r.label;
  r.online = online;
  r.status = {kind};
  r.last_connected = std::move(last);
  return r;
}

// ---- layouts ----

struct WidthCase {
  float available;
  cv::Layout layout;
  float working;
};
class PageWidths : public ::testing::TestWithParam<WidthCase> {};
TEST_P(PageWidths, WorkingWidthDecidesTheLayout) {
  const auto& c = GetParam();
  const cv::PageGeometry g = cv::page_geometry(c.available, false);
  // Compared with float tolerance because cases such as 891.9f do not give an exact difference.
  EXPECT_FLOAT_EQ(g.working, c.working);
  EXPECT_EQ(g.layout, c.layout);
}
// The working width is the available width less 32, but at least 220: 892 gives 860, while 100
// would give 68 and is raised to 220. Each pair of neighbouring cases sits just on and just under
// a breakpoint, so two panes start at a working width of 860 and the compact layout at 580.
INSTANTIATE_TEST_SUITE_P(Breakpoints, PageWidths,
                         ::testing::Values(WidthCase{892, cv::Layout::TwoPane, 860},
                                           WidthCase{891.9f, cv::Layout::Compact, 859.9f},
                                           WidthCase{612, cv::Layout::Compact, 580},
                                           WidthCase{611.9f, cv::Layout::Narrow, 579.9f},
                                           WidthCase{100, cv::Layout::Narrow, 220}));

// The widths 1000, 700 and 500 give working widths of 968, 668 and 468, one for each layout. The
// second argument says whether the add form is open; in the compact layout it raises the bottom
// panel from 112 to 260.
TEST(PageGeometry, BottomPanelByLayoutAndForm) {
  EXPECT_EQ(cv::page_geometry(1000, false).list_width, 968 - 270);
  EXPECT_EQ(cv::page_geometry(700, false).bottom_height, 112);
  EXPECT_EQ(cv::page_geometry(700, true).bottom_height, 260);
  EXPECT_EQ(cv::page_geometry(500, false).bottom_height, 52);
  EXPECT_EQ(cv::page_geometry(500, false).gap, 10);
}

struct ListCase {
  float inner;
  bool personal;
  float chip_width;
  bool toolbar_in_chip_row;
};
class ListWidths : public ::testing::TestWithParam<ListCase> {};
TEST_P(ListWidths, ChipsAndToolbarFollowTheInnerWidth) {
  const auto& c = GetParam();
  // The cases name the inner width, but list_geometry takes the width of the card, so both margins
  // are added back. The largest case, 390 + 24 = 414, stays below the 580 where the margin grows.
  const cv::ListGeometry g = cv::list_geometry(c.inner + 24, c.personal);  // a card under 580: 12 each side
  EXPECT_FLOAT_EQ(g.inner, c.inner);
  EXPECT_EQ(g.chip_width, c.chip_width);
  // A chip gap is set exactly when the chips have the narrow width of 64; with 88 wide chips it is
  // empty.
  EXPECT_EQ(g.chip_gap.has_value(), c.chip_width == 64);
  EXPECT_EQ(g.toolbar_in_chip_row, c.toolbar_in_chip_row);
}
// Personal lists get wide chips from an inner width of 390 and share the chip row with the toolbar
// from 310. Company lists already share it from 250, still with narrow chips.
INSTANTIATE_TEST_SUITE_P(Breakpoints, ListWidths,
                         ::testing::Values(ListCase{389, true, 64, true}, ListCase{390, true, 88, true},
                                           ListCase{309, true, 64, false}, ListCase{310, true, 64, true},
                                           ListCase{249, false, 64, false}, ListCase{250, false, 64, true}));

// The step is taken on the full card width, before any margin is removed.
TEST(ListGeometry, WideCardsHaveTheWiderMargin) {
  EXPECT_EQ(cv::list_geometry(579, true).margin, 12);
  EXPECT_EQ(cv::list_geometry(580, true).margin, 18);
}

struct ColumnCase {
  float width;
  bool address;
  bool status;
};
class RowColumns : public ::testing::TestWithParam<ColumnCase> {};
TEST_P(RowColumns, NarrowRowsDropStatusThenAddress) {
  const auto& c = GetParam();
  const cv::Columns cols = cv::row_columns(c.width);
  EXPECT_EQ(cols.address.has_value(), c.address);
  EXPECT_EQ(cols.status.has_value(), c.status);
  // Holds even at 150, where both optional columns are gone: the label keeps at least 60.
  EXPECT_GE(cols.label_width, 60);
}
// One unit decides the status column: 285 has only the address, 286 has both. At 280 the address
// is gone as well.
INSTANTIATE_TEST_SUITE_P(Edges, RowColumns,
                         ::testing::Values(ColumnCase{280, false, false}, ColumnCase{285, true, false},
                                           ColumnCase{286, true, true}, ColumnCase{150, false, false}));

// ---- rows and groups ----

struct AddressCase {
  std::string key;
  std::string address;
  std::string shown;
};
class DisplayAddress : public ::testing::TestWithParam<AddressCase> {};
// An address is split into groups of three only when the key starts with "team:" and the address
// is exactly twelve digits. Eleven or thirteen digits, a letter among them or a saved row leave
// the text as it is, and an empty address becomes a dash for both kinds of row.
TEST_P(DisplayAddress, GroupsOnlyCompanyPublicIds) {
  Row r;
  r.key = GetParam().key;
  r.address = GetParam().address;
  EXPECT_EQ(cv::display_address(r), GetParam().shown);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayAddress,
    ::testing::Values(AddressCase{"team:w:h", "123456789012", "123 456 789 012"},
                      AddressCase{"team:w:h", "12345678901", "12345678901"},
                      AddressCase{"team:w:h", "1234567890123", "1234567890123"},
                      AddressCase{"team:w:h", "12345678901x", "12345678901x"},
                      AddressCase{"saved:h", "123456789012", "123456789012"},
                      AddressCase{"team:w:h", "", "—"}, AddressCase{"saved:h", "", "—"}));

// Group numbers are 0 recent, 1 available without an earlier connection, 2 saved addresses and 3
// offline. The SavedAddress kind wins over a last connection, a last connection of only blanks
// counts as none, and an offline row stays in 3 although it was used yesterday.
TEST(Groups, EachRowHasOneGroup) {
  EXPECT_EQ(cv::group_of(row("saved:a", true, StatusKind::SavedAddress, "today")), 2) << "never under recent";
  EXPECT_EQ(cv::group_of(row("announced:b", true, StatusKind::Online, "  ")), 1);
  EXPECT_EQ(cv::group_of(row("saved:c", true, StatusKind::Online, "yesterday")), 0);
  EXPECT_EQ(cv::group_of(row("saved:d", false, StatusKind::Offline, "yesterday")), 3);
}

TEST(Search, CaseInsensitiveInAnyScriptAndOverTheLastConnection) {
  // Label, id, address and last connection hold different texts, so each needle below can match
  // through one field only.
  Row r = row("saved:x", true);
  r.label = "ÉCOLE Σ";
  r.id = "Lab-Server";
  r.address = "10.0.0.5:7000";
  r.last_connected = "Yesterday 14:05";
  // Status and system are set to values whose names are searched for below; without them the two
  // negative checks would prove nothing.
  r.status = {StatusKind::Busy};
  r.os = OsKind::Linux;
  // needle_of trims the ends and folds case, also outside ASCII, but keeps the inner space: "
  // école σ " is compared as "école σ".
  EXPECT_TRUE(cv::matches_search(r, cv::needle_of("  école σ ")));
  EXPECT_TRUE(cv::matches_search(r, cv::needle_of("14:05")));
  EXPECT_TRUE(cv::matches_search(r, cv::needle_of("0.5:70")));
  EXPECT_TRUE(cv::matches_search(r, cv::needle_of("LAB-serv"))) << "the saved name, not shown as the label";
  // Unicode white space alone is no search, and around a word it is not part of it.
  for (std::string_view blank : {"   ", "\u3000", "\u00a0", "\u2003\t\u3000"})
    EXPECT_TRUE(cv::needle_of(blank).empty()) << blank;
  EXPECT_TRUE(cv::matches_search(r, cv::needle_of("\u3000école\u00a0")));
  EXPECT_FALSE(cv::matches_search(r, cv::needle_of("busy"))) << "the status is not searched";
  EXPECT_FALSE(cv::matches_search(r, cv::needle_of("linux"))) << "nor the operating system";
}

class GroupList : public English {};

// With neither search nor filter each group of the space is listed, even with zero members, and
// the hint for an empty list depends on whether the space is personal. Once a filter is set,
// groups without a match disappear and the hint speaks of the filter instead.
TEST_F(GroupList, EmptyGroupsShowTheirHeadersOnlyWithoutSearchOrFilter) {
  cv::State s;
  s.open.fill(true);
  const std::vector<Row> none;
  auto g = cv::groups(s, none, true);
  // An ASSERT, because the next line indexes the vector and must not run on a shorter one.
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].title, "Recent connections  0");
  EXPECT_EQ(cv::empty_text(s, g, true), "No computers yet. Register a computer or add an address.");
  g = cv::groups(s, none, false);
  ASSERT_EQ(g.size(), 3u) << "no saved addresses in a company";
  EXPECT_EQ(g[1].title, "Assigned computers  0");
  EXPECT_EQ(cv::empty_text(s, g, false),
            "No company computers are assigned. Ask your company administrator for access.");

  // The list itself is not empty here. Its only row is offline, so the Online filter leaves no
  // group, which has to give a different text from having no computers at all.
  const std::vector<Row> offline{row("saved:a", false, StatusKind::Offline)};
  s.filter = cv::Filter::Online;
  g = cv::groups(s, offline, true);
  EXPECT_TRUE(g.empty());
  EXPECT_EQ(cv::empty_text(s, g, true), "No computers match your search or filter.");
}

TEST_F(GroupList, SearchingOpensEveryMatchingGroupWithoutChangingItsFlag) {
  cv::State s;
  // Starts with each group collapsed, so rows shown later can only come from the search.
  s.open = {false, false, false, false};
  // These land in groups 2, 1 and 3 in that order. "alpha" and "alphabet" both contain the needle
  // and "beta" does not.
  const std::vector<Row> rows{row("saved:alpha", true, StatusKind::SavedAddress), row("announced:beta", true),
                              row("saved:alphabet", false, StatusKind::Offline)};
  auto g = cv::groups(s, rows, true);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_FALSE(g[2].rows_shown);
  EXPECT_TRUE(g[2].toggles);
  // The hint depends on rows being drawn, not on rows existing: three rows are present, yet all
  // are in collapsed groups.
  EXPECT_TRUE(cv::empty_text(s, g, true)) << "collapsed groups draw no row";

  s.search = " ALPHA";
  g = cv::groups(s, rows, true);
  ASSERT_EQ(g.size(), 2u);
  // The result skips groups without a match, so a position in it is not a group number. Use the
  // group field to find the flag in State::open.
  EXPECT_EQ(g[0].group, 2);
  EXPECT_EQ(g[1].group, 3);
  // Members are indices into the rows passed in, not copies, so they are valid only for that same
  // vector. "saved:alphabet" is row 2.
  EXPECT_EQ(g[1].members, std::vector<std::size_t>{2});
  EXPECT_TRUE(g[0].rows_shown && g[1].rows_shown);
  // While a search holds the groups open their headers do not toggle.
  EXPECT_FALSE(g[0].toggles);
  EXPECT_FALSE(cv::empty_text(s, g, true));
}

// ---- one frame's selection ----

TEST(BeginFrame, SelectsTheFirstOnlineRowInTheGivenOrder) {
  cv::State s;
  const std::vector<Row> rows{row("saved:off", false, StatusKind::Offline), row("saved:addr", true, StatusKind::SavedAddress),
                              row("announced:on", true)};
  // The first call on a fresh State also marks it initialised and opens all four groups.
  cv::begin_frame(s, std::nullopt, rows);
  EXPECT_TRUE(s.initialised);
  EXPECT_EQ(s.open, (std::array<bool, 4>{true, true, true, true}));
  EXPECT_EQ(s.selected, "saved:addr") << "the first online row, though its group is listed later";

  cv::State none_online;
  // With no row online the choice falls back to the first row instead of staying empty.
  const std::vector<Row> offline{row("saved:a", false), row("saved:b", false)};
  cv::begin_frame(none_online, std::nullopt, offline);
  EXPECT_EQ(none_online.selected, "saved:a");

  cv::State empty;
  cv::begin_frame(empty, std::nullopt, {});
  EXPECT_FALSE(empty.selected);
}

TEST(BeginFrame, AVanishedSelectionIsReplacedAHiddenOneKept) {
  cv::State s;
  const std::vector<Row> rows{row("saved:a", true), row("saved:b", false)};
  // Uses up the first call, so the later ones test an ordinary frame and not the initial setup.
  cv::begin_frame(s, std::nullopt, rows);
  s.selected = "saved:b";
  // "zzz" matches neither row, and the filter also excludes the offline "saved:b". The selection
  // is checked against the full list of rows, not against what is visible.
  s.search = "zzz";
  s.filter = cv::Filter::Online;
  cv::begin_frame(s, std::nullopt, rows);
  EXPECT_EQ(s.selected, "saved:b") << "hidden by search and filter, still there";

  const std::vector<Row> without_b{row("saved:a", true)};
  cv::begin_frame(s, std::nullopt, without_b);
  EXPECT_EQ(s.selected, "saved:a");

  // "saved:a" is online and would be picked again at once; the open form is what holds the
  // selection empty.
  s.selected.reset();
  s.add_form_open = true;
  cv::begin_frame(s, std::nullopt, without_b);
  EXPECT_FALSE(s.selected) << "no automatic selection while the add form is open";
}

TEST(BeginFrame, ASpaceChangeResetsSelectionFormAndFilterButNotSearchOrGroups) {
  cv::State s;
  const std::vector<Row> rows{row("saved:a", true)};
  cv::begin_frame(s, std::nullopt, rows);
  s.add_form_open = true;
  s.filter = cv::Filter::Offline;
  s.search = "host";
  s.open[1] = false;
  const std::vector<Row> team{row("team:w1:h", true), row("team:w1:g", true)};
  // The first pass goes from the personal space to a company, the second from one company to
  // another. Both must reset.
  for (const auto& space : {std::optional<std::string>("w1"), std::optional<std::string>("w2")}) {
    // "team:w1:g" is present in the rows of both passes, so only the change of space can move the
    // selection to the first online row, "team:w1:h".
    s.selected = "team:w1:g";
    s.add_form_open = true;
    s.filter = cv::Filter::Offline;
    cv::begin_frame(s, space, team);
    EXPECT_EQ(s.selected, "team:w1:h") << "reselected from scratch";
    EXPECT_FALSE(s.add_form_open);
    EXPECT_EQ(s.filter, cv::Filter::All);
    EXPECT_EQ(s.search, "host");
    EXPECT_FALSE(s.open[1]);
  }
  s.filter = cv::Filter::Offline;
  cv::begin_frame(s, std::optional<std::string>("w2"), team);
  EXPECT_EQ(s.filter, cv::Filter::Offline) << "the same space again changes nothing";

  // Back in the personal space the state is reset once, then kept from frame to frame.
  cv::begin_frame(s, std::nullopt, rows);
  EXPECT_EQ(s.filter, cv::Filter::All);
  EXPECT_EQ(s.selected, "saved:a");
  // No workspace is a space like any other: a second frame with nullopt is no change, so the form
  // and filter set here must survive.
  s.add_form_open = true;
  s.filter = cv::Filter::Online;
  cv::begin_frame(s, std::nullopt, rows);
  EXPECT_TRUE(s.add_form_open);
  EXPECT_EQ(s.filter, cv::Filter::Online);
  EXPECT_EQ(s.selected, "saved:a");
}

// ---- status labels, workspaces, guest access ----

struct StatusCase {
  RowStatus status;
  std::string english;
};
// Takes the parameter through WithParamInterface because English already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class StatusLabels : public English, public ::testing::WithParamInterface<StatusCase> {};
TEST_P(StatusLabels, CountsGoIntoTheTranslatedText) {
  EXPECT_EQ(rv::connection_status_label(GetParam().status), GetParam().english);
}
// The second field is the number of viewers, the third and fourth are the used and allowed
// connections. "Full" shows the pair only if both are known, so 3 with no limit, or a limit with
// no count, gives the bare text. Zero viewers is still written out.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLabels,
    ::testing::Values(StatusCase{{StatusKind::Full, 0, 3, 3}, "Connections full · 3/3"},
                      StatusCase{{StatusKind::Full, 0, 2, 5}, "Connections full · 2/5"},
                      StatusCase{{StatusKind::Full, 0, 3, std::nullopt}, "Connections full"},
                      StatusCase{{StatusKind::Full, 0, std::nullopt, 3}, "Connections full"},
                      StatusCase{{StatusKind::OnlineWithViewers, 0}, "Online · 0 connected"},
                      StatusCase{{StatusKind::StatusUnavailable}, "Status unavailable"},
                      StatusCase{{StatusKind::SavedAddress}, "Saved addresses"},
                      StatusCase{{StatusKind::GuestAccessExpired}, "Guest access expired"}));

TEST(StatusLabelsKorean, CountsFollowTheKoreanText) {
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::Korean);
  EXPECT_EQ(rv::connection_status_label({StatusKind::Full, 0, 2, 5}), "접속 가득 참 · 2/5");
  EXPECT_EQ(rv::connection_status_label({StatusKind::OnlineWithViewers, 4}), "온라인 · 4명 연결됨");
  // A plain TEST has no fixture to set the language, so it is put back for the tests that follow.
  qv_launcher::i18n::set_resolved(qv_launcher::i18n::Language::English);
}

// The last connection is said in the interface language: its day through the catalogue,
// its time and date in the language's own form, never the English clock.
TEST(LastConnected, DayTimeAndDateAreInTheInterfaceLanguage) {
  namespace i18n = qv_launcher::i18n;
  using Day = qv_stream::connections::LastUse::Day;
  using enum i18n::Language;
  // The date is the same for each case, but only Day::Dated shows it; Today and Yesterday use the
  // word and the time.
  const auto at = [](Day day, int hour, int minute) {
    return qv_stream::connections::LastUse{day, 2025, 3, 7, hour, minute};
  };
  struct Case {
    i18n::Language language;
    qv_stream::connections::LastUse use;
    const char* shown;
  } cases[] = {
      {English, at(Day::Today, 0, 5), "Today 12:05 AM"},
      {English, at(Day::Today, 12, 0), "Today 12:00 PM"},
      {English, at(Day::Yesterday, 19, 7), "Yesterday 7:07 PM"},
      {English, at(Day::Dated, 9, 41), "3/7/25 9:41 AM"},
      {Korean, at(Day::Today, 0, 5), "오늘 오전 12:05"},
      {Korean, at(Day::Today, 12, 0), "오늘 오후 12:00"},
      {Korean, at(Day::Yesterday, 19, 7), "어제 오후 7:07"},
      {Korean, at(Day::Dated, 9, 41), "25. 3. 7. 오전 9:41"},
      {Japanese, at(Day::Today, 0, 5), "今日 0:05"},
      {Japanese, at(Day::Today, 12, 0), "今日 12:00"},
      {Japanese, at(Day::Yesterday, 19, 7), "昨日 19:07"},
      {Japanese, at(Day::Dated, 9, 41), "2025/03/07 9:41"},
  };
  for (const Case& c : cases) {
    i18n::set_resolved(c.language);
    // The row carries both the described text and the LastUse behind it. Hours 0 and 12 are the
    // edges of a twelve-hour clock: 0:05 reads 12:05 AM in English, while Japanese keeps 0:05.
    Row r = row("saved:desk", true, StatusKind::Online, qv_stream::connections::describe(c.use));
    r.last_use = c.use;
    SCOPED_TRACE(r.last_connected);
    const auto facts = cv::inspector_facts(r, true, std::nullopt, 0);
    // Three facts are there for any row, and the last connection adds the fourth, at index 3.
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_EQ(facts[3].second, c.shown);
    EXPECT_TRUE(cv::metadata_line(r, true, std::nullopt, 0).ends_with(c.shown));
  }
  i18n::set_resolved(English);
}

class Texts : public English {};

TEST_F(Texts, WorkspaceLabelsNameGuestAccess) {
  EXPECT_EQ(rv::workspace_label({"w1", "Acme", AccessKind::Guest, std::nullopt}), "Company · Acme · Guest");
  EXPECT_EQ(rv::workspace_label({"w1", "Acme", AccessKind::Member, std::nullopt}), "Company · Acme");
  // A workspace name that looks like a placeholder must come out unchanged and not be substituted
  // again.
  EXPECT_EQ(rv::workspace_label({"w1", "{name}", std::nullopt, std::nullopt}), "Company · {name}");
}

TEST_F(Texts, GuestAccessIsDatedInUtcUntilItsExactMillisecond) {
  constexpr std::int64_t kExpiry = 1'798'759'800'000;  // 2026-12-31 23:30 UTC
  // Access lasts only while the clock is below the expiry, both in milliseconds: one millisecond
  // before still shows the date, and the equal value below is already expired.
  EXPECT_EQ(rv::guest_access_detail(kExpiry, kExpiry - 1),
            "Guest access expires: 2026-12-31 23:30 UTC · Control only · Clipboard off");
  const std::string expired = "Guest access expired · Control only · Clipboard off";
  EXPECT_EQ(rv::guest_access_detail(kExpiry, kExpiry), expired);
  EXPECT_EQ(rv::guest_access_detail(kExpiry, kExpiry + 60'000), expired);
  EXPECT_EQ(rv::guest_access_detail(0, 0), expired);
  // The expiry is five minutes ahead of the clock here, yet with both before 1970 the answer is
  // still expired.
  EXPECT_EQ(rv::guest_access_detail(-86'400'000 + 5 * 60'000, -86'400'000), expired) << "a clock before the epoch";
  // The last millisecond of the year 9999. Seconds are cut off, not rounded, otherwise this would
  // run into a fifth digit of the year.
  EXPECT_EQ(rv::guest_access_detail(253'402'300'799'999, 1), "Guest access expires: 9999-12-31 23:59 UTC · Control only · Clipboard off");
}

TEST(TeamRows, StaleRowsKeepTheirNamesButCannotConnect) {
  qv_stream::team_directory::Host host;
  host.id = "h1";
  host.name = "Build box";
  host.public_id = "123456789012";
  host.status = qv_stream::team_directory::StatusResponse::Online;
  host.permission = qv_stream::team_directory::PermissionResponse::Control;
  host.can_join = true;
  host.operating_system = "linux";
  const testsupport::ManualClock clock;
  const std::vector hosts{host};
  const auto fresh = qv_launcher::computers::team_rows_for_refresh(hosts, "w1", false, clock);
  ASSERT_EQ(fresh.size(), 1u);
  // The fresh row can be dialled, which shows that the missing dial below comes from the stale
  // flag alone, as the host is the same.
  EXPECT_TRUE(fresh[0].dial);
  const auto stale = qv_launcher::computers::team_rows_for_refresh(hosts, "w1", true, clock);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_FALSE(stale[0].online);
  EXPECT_FALSE(stale[0].dial);
  EXPECT_EQ(stale[0].status.kind, StatusKind::StatusUnavailable);
  EXPECT_EQ(stale[0].label, "Build box");
  EXPECT_EQ(stale[0].address, "123456789012");
  EXPECT_EQ(stale[0].os, OsKind::Linux);
}

TEST_F(Texts, SpaceSelectorChoicesAndPicks) {
  const std::vector<Workspace> none;
  auto v = rv::scope_switch_view(std::nullopt, none);
  EXPECT_EQ(v.choices, (std::vector<qv_launcher::settings_view::Choice>{{"personal", "Personal space"}}));
  EXPECT_TRUE(v.membership_help);

  // A selected workspace that is not in the list keeps its value "team:gone", but its name is
  // unknown, so the label says it is being checked.
  v = rv::scope_switch_view(std::string("gone"), none);
  EXPECT_EQ(v.current_label, "Company · Checking");
  EXPECT_EQ(v.current_value, "team:gone");
  EXPECT_FALSE(rv::scope_pick("team:gone", std::string("other"), none)) << "not among the workspaces";

  const std::vector<Workspace> listed{{"w1", "Acme", AccessKind::Member, std::nullopt},
                                      {"w2", "Beta", AccessKind::Guest, std::nullopt}};
  v = rv::scope_switch_view(std::string("w2"), listed);
  EXPECT_EQ(v.current_label, "Company · Beta · Guest");
  ASSERT_EQ(v.choices.size(), 3u);
  EXPECT_EQ(v.choices[1].value, "team:w1");
  EXPECT_FALSE(v.membership_help);

  // Two levels of optional: an empty outer one means the pick causes no action, an empty inner one
  // means the action selects the personal space.
  auto workspace_of = [](const std::optional<Action>& act) -> std::optional<std::optional<std::string>> {
    if (!act) return std::nullopt;
    return std::get<a::SelectRemoteScope>(*act).workspace;
  };
  EXPECT_FALSE(rv::scope_pick("team:w2", std::string("w2"), listed)) << "already selected";
  EXPECT_EQ(workspace_of(rv::scope_pick("team:w1", std::string("w2"), listed)), std::optional<std::string>("w1"));
  // std::in_place builds an outer optional that holds an empty inner one. A plain nullopt would be
  // the other case, no action.
  EXPECT_EQ(workspace_of(rv::scope_pick("personal", std::string("w2"), listed)),
            std::optional<std::optional<std::string>>(std::in_place)) << "the personal space";
  // Three picks without an action: the personal space when it is already current, a workspace not
  // listed, and an id without its "team:" prefix.
  EXPECT_FALSE(rv::scope_pick("personal", std::nullopt, listed));
  EXPECT_FALSE(rv::scope_pick("team:w3", std::nullopt, listed));
  EXPECT_FALSE(rv::scope_pick("w1", std::nullopt, listed));

  // While the first company space is being chosen nothing is selected yet: the selector
  // shows the check, and the personal space is a choice that ends it.
  v = rv::scope_switch_view(std::nullopt, none, true);
  EXPECT_EQ(v.current_label, "Company · Checking");
  EXPECT_FALSE(std::ranges::any_of(v.choices, [&](const auto& c) { return c.value == v.current_value; }));
  EXPECT_FALSE(v.membership_help) << "whether a company can be chosen is not known yet";
  // The same pick gave no action above with nullopt as the current space. With the last argument
  // true nullopt means undecided, so choosing the personal space is a real change.
  EXPECT_EQ(workspace_of(rv::scope_pick("personal", std::nullopt, none, true)),
            std::optional<std::optional<std::string>>(std::in_place));
  EXPECT_EQ(workspace_of(rv::scope_pick("team:w1", std::nullopt, listed, true)), std::optional<std::string>("w1"));
}

// The hint to join a company shows over the selector itself, and only while there is
// no company to choose.
TEST(SpaceSelector, MembershipHelpOnHoverOnlyWithoutWorkspaces) {
  qv_launcher::testing::HeadlessUi ui;
  const std::string help = "Create a company or accept an invitation with the same account, then refresh.";
  const std::vector<Workspace> none, listed{{"w1", "Acme", AccessKind::Member, std::nullopt}};
  for (const bool empty : {true, false}) {
    auto body = [&] {
      // Wider than the 240 expected below, so that width is the selector's own and not this limit.
      qv_launcher::MaxWidth narrow(300);
      rv::remote_scope_switch(std::nullopt, empty ? none : listed);
    };
    // The first frame runs with the pointer outside. It shows that the hint is absent without
    // hovering and yields the rectangle needed to aim the pointer.
    ui.pointer(ImVec2(-100, -100), false);
    ui.frame(body);
    EXPECT_FALSE(ui.recorder.has_text(help));
    const auto* selector = ui.recorder.control("Personal space");
    ASSERT_TRUE(selector);
    EXPECT_FLOAT_EQ(selector->max.x - selector->min.x, 240);
    EXPECT_FLOAT_EQ(selector->max.y - selector->min.y, 38);
    // Two pixels inside the lower right corner, so the hint has to respond over the whole control
    // and not just its text.
    ui.pointer(ImVec2(selector->max.x - 2, selector->max.y - 2), false);
    ui.frame(body);
    EXPECT_EQ(ui.recorder.has_text(help), empty) << (empty ? "no workspaces" : "one workspace");
  }
}

// ---- the selected computer ----

TEST_F(Texts, MetadataAndFactsListOnlyWhatTheRowHas) {
  Row bare = row("saved:bare", false, StatusKind::Offline);
  // An unknown system is left out of the metadata line but listed as "Unknown" among the facts,
  // just as a missing address is skipped in one and a dash in the other.
  bare.os = OsKind::Other;
  EXPECT_EQ(cv::metadata_line(bare, true, std::nullopt, 0), "My computers");
  const auto facts = cv::inspector_facts(bare, true, std::nullopt, 0);
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[1], Fact("Operating system", "Unknown"));
  EXPECT_EQ(facts[2], Fact("Connection address", "—"));

  Row guest = row("team:w1:h", true);
  guest.os = OsKind::Windows;
  guest.address = "123456789012";
  guest.last_connected = "Today";
  // Expiry 0 is a real date, not a missing one: with the clock at 5 it has passed, so the expired
  // text appears.
  guest.guest_expires_at = 0;
  const std::string expired = "Guest access expired · Control only · Clipboard off";
  // The line shows the public id as stored; only the facts below split it into groups of three.
  EXPECT_EQ(cv::metadata_line(guest, false, std::string("Acme"), 5),
            "Acme · Windows · 123456789012 · Last connected Today · " + expired);
  // Compares the first 17 characters, the length of "Company computers", which stands in when the
  // workspace name is not known.
  EXPECT_EQ(cv::metadata_line(guest, false, std::nullopt, 5).substr(0, 17), "Company computers");
  const auto team_facts = cv::inspector_facts(guest, false, std::string("Acme"), 5);
  ASSERT_EQ(team_facts.size(), 5u);
  EXPECT_EQ(team_facts[2], Fact("Public ID", "123 456 789 012"));
  EXPECT_EQ(team_facts[4], Fact("Guest access", expired));

  Row saved = row("saved:10.0.0.5:7000", true, StatusKind::SavedAddress);
  EXPECT_EQ(cv::space_text(saved, true, std::nullopt), "Saved addresses");
  // Editing needs a saved row that no directory hosts: setting hosted turns it off, and an
  // announced row is not editable either.
  EXPECT_TRUE(cv::editable(saved));
  saved.hosted = true;
  EXPECT_FALSE(cv::editable(saved)) << "named by a directory";
  EXPECT_FALSE(cv::editable(row("announced:x", true)));
}

}  // namespace
