// The real program under an X server renames a recent partner whose saved name holds an
// emoji: the Remote tab's recent list offers the name for editing, a letter is typed at
// its end and saved, and the saved file and the list both keep the emoji, drawn from the
// fonts with no character the atlas lacks. At the default window size and the smallest,
// each row of the list is drawn whole, a name holding "##" among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "hosted_services.hpp"
#include "qv_net/origins.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/temp_dir.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::click_on;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::Item;
using qv_launcher::testing::labels;
using qv_launcher::testing::tool;
using qv_launcher::testing::trimmed;
using qv_launcher::testing::WindowProgram;

constexpr const char* kPartnerId = "123456789012";

// The profile's list of recent partners, as the support runtime keeps it.
fs::path recent_file(const fs::path& profile) { return profile / "runtime" / "support-identity" / "recent.json"; }

struct Partner {
  std::string id;
  std::string name;
};

void seed_recent_partners(const fs::path& profile, const std::vector<Partner>& partners) {
  nlohmann::json bytes = nlohmann::json::array();
  for (int i = 0; i < 32; ++i) bytes.push_back(i);
  nlohmann::json list = nlohmann::json::array();
  for (const Partner& p : partners)
    list.push_back({{"public_id", p.id},
                    {"name", p.name},
                    {"last_connected_at", 1700000000},
                    {"authority", "https://support.quorvel.example"},
                    {"installation_key", bytes},
                    {"host_fingerprint", bytes}});
  const fs::path file = recent_file(profile);
  fs::create_directories(file.parent_path());
  for (const fs::path& dir : {file.parent_path().parent_path(), file.parent_path()})
    fs::permissions(dir, fs::perms::owner_all);
  testsupport::write_file(file, list.dump(), 0600);
}

// The partner's name in the saved list; empty when the list cannot be read.
std::string saved_partner_name(const fs::path& profile) {
  const auto list = nlohmann::json::parse(testsupport::read_file(recent_file(profile)), nullptr, false);
  if (!list.is_array() || list.size() != 1 || !list[0].contains("name") || !list[0]["name"].is_string()) return "";
  return list[0]["name"].get<std::string>();
}

// The control drawn in the same row as `row`, labelled `label`.
const Item* in_row(const Frame& f, const Item& row, const std::string& label) {
  const float middle = (row.y0 + row.y1) / 2;
  for (const Item& it : f)
    if (it.kind == 'C' && it.label == label && it.y0 <= middle && middle <= it.y1) return &it;
  return nullptr;
}

// The card the recorder says `it` was drawn in; nullptr when none.
const Item* card_of(const Frame& f, const Item& it) {
  std::vector<const Item*> open;
  for (const Item& i : f) {
    if (&i == &it) return open.empty() ? nullptr : open.back();
    if (i.kind == 'B') open.push_back(&i);
    if (i.kind == 'E' && !open.empty()) open.pop_back();
  }
  return nullptr;
}

bool inside(const Item& it, const Item& box) {
  constexpr float kSlack = 0.5f;  // rectangles are printed to a tenth of a point
  return it.x0 >= box.x0 - kSlack && it.y0 >= box.y0 - kSlack && it.x1 <= box.x1 + kSlack && it.y1 <= box.y1 + kSlack;
}

bool overlap(const Item& a, const Item& b) {
  return std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > 1 && std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > 1;
}

// The darkest grey (0 black, 255 white) of the screenshot `shot` inside `it`, kept 3
// points clear of its edges (a button's outline); 255 when it cannot be read.
int darkest_inside(const fs::path& shot, const Item& it) {
  const int x = static_cast<int>(std::ceil(it.x0)) + 3, y = static_cast<int>(std::ceil(it.y0)) + 3;
  const int w = static_cast<int>(std::floor(it.x1)) - 3 - x, h = static_cast<int>(std::floor(it.y1)) - 3 - y;
  if (w <= 0 || h <= 0) return 255;
  const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
  auto grey = tool("/usr/bin/convert", {shot.string(), "-crop", crop, "+repage", "-colorspace", "Gray", "-format",
                                        "%[fx:round(255*minima)]", "info:"});
  return grey && grey->status.success() ? std::stoi(trimmed(grey->out)) : 255;
}

// `want`, keeping each frame it is asked about in `last`, for what a failure shows.
template <class Want>
auto noting(Frame& last, Want want) {
  return [&last, want](const Frame& f) {
    last = f;
    return want(f);
  };
}

// The page wheeled until the control `label` lies in the window `height` high, each notch
// awaited; the frame that shows it there, or none (`last` then holds the last one seen).
std::optional<Frame> wheeled_into_view(WindowProgram& program, Frame frame, const std::string& label, int height,
                                       Frame& last) {
  const auto seen = [&last](auto want) { return noting(last, want); };
  for (int notch = 0; notch < 20; ++notch) {
    const Item* it = find(frame, 'C', label);
    if (!it) return std::nullopt;
    if (it->y0 >= 0 && it->y1 <= height - 8) return frame;
    const float was = it->y0;
    if (!tool("/usr/bin/xdotool", {"mousemove", "--window", program.window(), std::to_string(static_cast<int>(it->x0)),
                                   std::to_string(height / 2), "click", it->y0 < 0 ? "4" : "5"}))
      return std::nullopt;
    auto moved = program.frames().wait_for(seen([&](const Frame& f) {
                                             const Item* now = find(f, 'C', label);
                                             return now && now->y0 != was;
                                           }),
                                           kWindowLimit);
    if (!moved) return std::nullopt;
    frame = std::move(*moved);
  }
  return std::nullopt;
}

// The window resized to `width` x `height`, its recent list opened from the partner ID
// field brought into view: the first frame that lists every row of `rows`, or none.
std::optional<Frame> list_at_size(WindowProgram& program, int width, int height, const std::vector<std::string>& rows,
                                  Frame& last) {
  const auto seen = [&last](auto want) { return noting(last, want); };
  if (!tool("/usr/bin/xdotool", {"windowsize", program.window(), std::to_string(width), std::to_string(height)}))
    return std::nullopt;
  auto frame = program.frames().wait_for(seen([&](const Frame& f) {
                                           const Item* win = find(f, 'W', "window");
                                           return win && win->x1 == width && win->y1 == height &&
                                                  find(f, 'C', "Recent connections");
                                         }),
                                         kWindowLimit);
  if (frame) frame = wheeled_into_view(program, std::move(*frame), "Recent connections", height, last);
  if (!frame || !click_on(program.window(), *find(*frame, 'C', "Recent connections"))) return std::nullopt;
  return program.frames().wait_for(seen([&](const Frame& f) {
                                     for (const std::string& row : rows)
                                       if (!find(f, 'C', row)) return false;
                                     return true;
                                   }),
                                   kWindowLimit);
}

// Escape closes the list, whose row `row` the frame then no longer shows.
bool list_closed(WindowProgram& program, const std::string& row, Frame& last) {
  if (!tool("/usr/bin/xdotool", {"windowfocus", "--sync", program.window()}) ||
      !tool("/usr/bin/xdotool", {"key", "Escape"}))
    return false;
  return program.frames()
      .wait_for(noting(last, [&](const Frame& f) { return !find(f, 'C', row); }), kWindowLimit)
      .has_value();
}

class WindowRecentNames : public qv_launcher::testing::WindowTest {
 protected:
  qv_launcher::testing::HostedServices hosted;
  // The last frame a wait looked at, for what a failure shows.
  Frame last;

  // `want`, each frame it is asked about kept in `last`.
  template <class Want>
  auto seen(Want want) {
    return noting(last, want);
  }

  // The program started signed in to `hosted` as `email`, with `partners` as its recent
  // connections and receiving connections off; nullptr when it did not start.
  WindowProgram* start_with_partners(const std::string& email, const std::vector<Partner>& partners) {
    qv_launcher::testing::write_used_profile(profile.path(),
                                             "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
    qv_launcher::testing::sign_in(profile / "config", hosted, email);
    seed_recent_partners(profile.path(), partners);
    // Receiving stays off: the card above the list, which a host starting and retrying
    // would lengthen and shorten, keeps its height, so a row or button is clicked where
    // the frame read it.
    testsupport::write_file(profile / "config" / "launcher.conf", "attended-enabled = false\n");
    return start(
        {.env = qv_launcher::testing::hosted_origins_at(hosted.server.port(), hosted.ca.ca_pem(), home.path())});
  }
  // Started as above, with the Remote tab clicked; nullptr, and a failure, when it was not.
  WindowProgram* on_remote_tab(const std::string& email, const std::vector<Partner>& partners) {
    WindowProgram* program = start_with_partners(email, partners);
    if (!program) return nullptr;
    auto frame = program->first_frame([](const Frame& f) { return find(f, 'C', "Remote connection") != nullptr; });
    if (!frame || !click_on(program->window(), *find(*frame, 'C', "Remote connection"))) {
      ADD_FAILURE() << "the Remote tab could not be clicked: " << program->why();
      return nullptr;
    }
    return program;
  }
};

TEST_F(WindowRecentNames, ANameWithAnEmojiKeepsItThroughAnEditInTheFileAndOnScreen) {
  const std::string name = "Mom's PC 😀";
  const std::string renamed = name + "s";
  WindowProgram* started = on_remote_tab("mom@example.com", {{kPartnerId, name}});
  ASSERT_TRUE(started);
  WindowProgram& program = *started;

  auto frame = program.frames().wait_for(seen([](const Frame& f) { return find(f, 'C', "Recent connections"); }),
      kWindowLimit);
  ASSERT_TRUE(frame) << "no list of recent connections on the Remote tab:\n" << labels(last);
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "Recent connections")));
  const std::string row = name + " · " + kPartnerId;
  frame = program.frames().wait_for(seen([&](const Frame& f) {
                                      const Item* it = find(f, 'C', row);
                                      return it && in_row(f, *it, "Name");
                                    }),
                                    kWindowLimit);
  ASSERT_TRUE(frame) << "the saved partner is not listed with its name:\n" << labels(last);
  ASSERT_TRUE(click_on(program.window(), *in_row(*frame, *find(*frame, 'C', row), "Name")));

  // The editor opens on the saved name with the keyboard in its field; End keeps the
  // name, and a letter typed at its end joins it whole.
  const std::string hint = "An easy-to-remember name";
  const auto field_shows = [&](const std::string& value) {
    return seen([&hint, value](const Frame& f) {
      const Item* field = find(f, 'C', hint);
      return field && field->value == value && find(f, 'K', "typing");
    });
  };
  frame = program.frames().wait_for(field_shows(name), kWindowLimit);
  ASSERT_TRUE(frame) << "the rename field does not hold the saved name and the keyboard:\n" << labels(last);
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowfocus", "--sync", program.window()}));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"key", "End"}));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"type", "s"}));
  frame = program.frames().wait_for(field_shows(renamed), kWindowLimit);
  ASSERT_TRUE(frame) << "the letter did not join the name:\n" << labels(last);
  ASSERT_TRUE(find(*frame, 'C', "Save")) << "no Save button:\n" << labels(*frame);
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "Save")));
  EXPECT_TRUE(testsupport::eventually([&] { return saved_partner_name(profile.path()) == renamed; }, kWindowLimit))
      << "saved as \"" << saved_partner_name(profile.path()) << "\"";

  // The list draws the new name. The frames that drew the saved name, in the list and in
  // the field, asked for its characters, and the letter typed is Latin: the list opened
  // again is drawn from an atlas that has them all, so any character it lacks is reported.
  frame = program.frames().wait_for(seen([](const Frame& f) { return find(f, 'C', "Recent connections"); }),
      kWindowLimit);
  ASSERT_TRUE(frame) << labels(last);
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "Recent connections")));
  const std::string renamed_row = renamed + " · " + kPartnerId;
  const auto listed = program.frames().wait_for(seen([&](const Frame& f) { return find(f, 'C', renamed_row); }),
      kWindowLimit);
  ASSERT_TRUE(listed) << "the list does not show the new name:\n" << labels(last);
  for (std::size_t i = 0; i + 1 < listed->size(); ++i)
    EXPECT_FALSE((*listed)[i + 1].kind == 'G')
        << "no glyph for " << (*listed)[i + 1].label << " in \"" << (*listed)[i].label << "\"";
  EXPECT_TRUE(program.close());
}

// At the default size and at the smallest the window allows, the list under the ID field
// shows each partner's row whole: the partner's button with its name as saved, "##" and
// all, then "Name" and the delete button, each within the list and showing its ink on
// screen; the delete button's tooltip leaves the next row clear.
TEST_F(WindowRecentNames, EachRowIsDrawnWholeAtTheDefaultAndTheSmallestSize) {
  const std::vector<Partner> partners = {{kPartnerId, "Lab##2"}, {"210987654321", "Office"}};
  const std::vector<std::string> rows = {"Lab##2 · 123456789012", "Office · 210987654321"};
  testsupport::TempDir shots;
  WindowProgram* started = on_remote_tab("lab@example.com", partners);
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  const std::string& window = program.window();
  std::optional<Frame> frame;

  for (const auto& [width, height] : {std::pair(1160, 760), std::pair(620, 520)}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    frame = list_at_size(program, width, height, rows, last);
    ASSERT_TRUE(frame) << "the list does not show both partners:\n" << labels(last);
    program.frames().put_back(std::move(*frame));
    frame = program.frames().wait_for(seen([&](const Frame& f) {
                                        for (const std::string& row : rows)
                                          if (!find(f, 'C', row) || !find(f, 'T', row)) return false;
                                        return true;
                                      }),
                                      kWindowLimit);
    ASSERT_TRUE(frame) << "the list does not show both partners with their whole names:\n" << labels(last);
    const fs::path shot = shots / ("list-" + std::to_string(width) + ".png");
    ASSERT_TRUE(tool("/usr/bin/import", {"-window", window, shot.string()}));
    std::vector<Item> second_row;
    for (const std::string& row : rows) {
      const Item* partner = find(*frame, 'C', row);
      for (const Item* it : {partner, in_row(*frame, *partner, "Name"), in_row(*frame, *partner, "Delete recent ID")}) {
        ASSERT_TRUE(it) << row << ":\n" << labels(*frame);
        const Item* list = card_of(*frame, *it);
        ASSERT_TRUE(list) << it->label << " drawn outside the list";
        EXPECT_TRUE(inside(*it, *list)) << it->label << " of " << row << " at " << it->x0 << "-" << it->x1
                                        << " past the list at " << list->x0 << "-" << list->x1;
        EXPECT_LT(darkest_inside(shot, *it), 128) << it->label << " of " << row << " shows no ink";
        if (row == rows[1]) second_row.push_back(*it);
      }
    }

    const Item* remove = in_row(*frame, *find(*frame, 'C', rows[0]), "Delete recent ID");
    const int x = static_cast<int>((remove->x0 + remove->x1) / 2), y = static_cast<int>((remove->y0 + remove->y1) / 2);
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y)}));
    frame = program.frames().wait_for(seen([](const Frame& f) { return find(f, 'T', "Delete recent ID"); }),
                                      kWindowLimit);
    ASSERT_TRUE(frame) << "no tooltip on the delete button:\n" << labels(last);
    const Item* tip = find(*frame, 'T', "Delete recent ID");
    for (const Item& it : second_row) EXPECT_FALSE(overlap(*tip, it)) << "the tooltip lies over " << it.label;
    // Escape closes the list: the next size starts from the page alone.
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowfocus", "--sync", window}));
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"key", "Escape"}));
    frame = program.frames().wait_for(seen([&](const Frame& f) { return !find(f, 'C', rows[0]); }), kWindowLimit);
    ASSERT_TRUE(frame) << "Escape left the list open:\n" << labels(last);
  }
  EXPECT_TRUE(program.close());
}

// "Name" on a row, at the default size and at the smallest, opens the rename form where
// the user is: its field comes into the window holding the keyboard with the name
// selected, so what is typed next, without a click, replaces it (at the smallest size sent
// to the stopped program in one batch); Return saves the name, which the file and the
// list then show.
TEST_F(WindowRecentNames, TheRenameFormOpensInViewAndTakesTypingAtEachSize) {
  const std::string hint = "An easy-to-remember name";
  WindowProgram* started = on_remote_tab("lab@example.com", {{kPartnerId, "Lab"}});
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  const std::string& window = program.window();
  std::optional<Frame> frame;

  std::string name = "Lab";
  const struct {
    int width, height;
    bool stopped;
    std::string renamed;
  } sizes[] = {{1160, 760, false, "Lab two"}, {620, 520, true, "Lab three"}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const std::string row = name + " · " + kPartnerId;
    frame = list_at_size(program, size.width, size.height, {row}, last);
    ASSERT_TRUE(frame) << "the list does not show the partner:\n" << labels(last);
    const Item* rename = in_row(*frame, *find(*frame, 'C', row), "Name");
    ASSERT_TRUE(rename);
    ASSERT_TRUE(click_on(window, *rename));

    // The whole form: the field and the buttons under it.
    const auto in_window = [&](const Frame& f, const std::string& label) {
      const Item* it = find(f, 'C', label);
      return it && it->x0 >= 0 && it->y0 >= 0 && it->x1 <= size.width && it->y1 <= size.height;
    };
    frame = program.frames().wait_for(seen([&](const Frame& f) {
                                        return in_window(f, hint) && in_window(f, "Save") && in_window(f, "Cancel") &&
                                               find(f, 'K', "typing");
                                      }),
                                      kWindowLimit);
    ASSERT_TRUE(frame) << "the rename form is not in the window, its field holding the keyboard:\n" << labels(last);
    ASSERT_EQ(find(*frame, 'C', hint)->value, name);
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowfocus", "--sync", window}));
    if (size.stopped) {
      ASSERT_TRUE(program.process().kill(SIGSTOP));
    }
    // The name comes selected; the stopped batch selects it again with a chord, which
    // keeps its Ctrl.
    const auto all = size.stopped ? tool("/usr/bin/xdotool", {"key", "ctrl+a"}) : tool("/usr/bin/xdotool", {"version"});
    const auto typed = tool("/usr/bin/xdotool", {"type", "--delay", "20", size.renamed});
    if (size.stopped) {
      ASSERT_TRUE(program.process().kill(SIGCONT));
    }
    ASSERT_TRUE(all && all->status.success() && typed && typed->status.success());
    frame = program.frames().wait_for(seen([&](const Frame& f) {
                                        const Item* field = find(f, 'C', hint);
                                        return field && field->value == size.renamed;
                                      }),
                                      kWindowLimit);
    ASSERT_TRUE(frame) << "the typing did not land whole in the field:\n" << labels(last);
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"key", "Return"}));
    EXPECT_TRUE(
        testsupport::eventually([&] { return saved_partner_name(profile.path()) == size.renamed; }, kWindowLimit))
        << "saved as \"" << saved_partner_name(profile.path()) << "\"";
    frame = program.frames().wait_for(seen([&](const Frame& f) { return !find(f, 'C', hint); }), kWindowLimit);
    ASSERT_TRUE(frame) << "Return left the form open:\n" << labels(last);
    program.frames().put_back(std::move(*frame));  // the page as the next step starts from
    name = size.renamed;
  }
  // The list shows the name saved last.
  frame = list_at_size(program, 620, 520, {name + " · " + kPartnerId}, last);
  EXPECT_TRUE(frame) << "the list does not show the new name:\n" << labels(last);
  EXPECT_TRUE(program.close());
}

// The tooltip of a partner's row drawn over `row` in `f`: a text with the row's whole label
// outside it; nullptr when none.
const Item* row_tooltip(const Frame& f, const Item& row) {
  for (const Item& it : f)
    if (it.kind == 'T' && it.label == row.label && !inside(it, row)) return &it;
  return nullptr;
}

// The row's own text was shortened: what it shows ends in "…".
bool row_cut(const Frame& f, const Item& row) {
  for (const Item& it : f)
    if (it.kind == 'T' && inside(it, row)) return it.label != row.label && it.label.ends_with("…");
  return false;
}

// A row whose name or ID the list cuts short shows the partner's whole name and ID when
// hovered, in the window and clear of every row; a row drawn whole shows none. At the
// default size the long name is cut; at the smallest the shorter one too, its ID with it.
TEST_F(WindowRecentNames, ACutRowShowsItsWholeNameAndIdWhenHoveredAndAWholeRowNone) {
  const std::vector<Partner> partners = {{kPartnerId, "Engineering build workstation in the third floor lab"},
                                         {"456789012345", "Rocket 🚀 launch"},
                                         {"210987654321", "Office"}};
  std::vector<std::string> rows;
  for (const Partner& p : partners) rows.push_back(p.name + " · " + p.id);
  WindowProgram* started = on_remote_tab("lab@example.com", partners);
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  const std::string& window = program.window();
  std::optional<Frame> frame;

  const struct {
    int width, height;
    std::vector<bool> cut;  // each row, in order
  } sizes[] = {{1160, 760, {true, false, false}}, {620, 520, {true, true, false}}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    frame = list_at_size(program, size.width, size.height, rows, last);
    ASSERT_TRUE(frame) << "the list does not show every partner:\n" << labels(last);
    for (std::size_t i = 0; i < rows.size(); ++i)
      ASSERT_EQ(row_cut(*frame, *find(*frame, 'C', rows[i])), size.cut[i]) << rows[i] << ":\n" << labels(*frame);
    const auto hover = [&](const std::string& row) {
      const Item* it = find(*frame, 'C', row);
      const int x = static_cast<int>((it->x0 + it->x1) / 2), y = static_cast<int>((it->y0 + it->y1) / 2);
      return tool("/usr/bin/xdotool", {"mousemove", "--window", window, std::to_string(x), std::to_string(y)})
          .has_value();
    };
    const auto tipped = [&](const std::string& row) {
      return seen([&](const Frame& f) {
        const Item* it = find(f, 'C', row);
        return it && row_tooltip(f, *it);
      });
    };
    // The row whose tooltip the pointer rests on; none while it rests on a whole row.
    std::optional<std::string> tip_shown;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i]);
      if (size.cut[i]) {
        ASSERT_TRUE(hover(rows[i]));
        const auto shown = program.frames().wait_for(tipped(rows[i]), kWindowLimit);
        ASSERT_TRUE(shown) << "no tooltip on the cut row:\n" << labels(last);
        const Item* tip = row_tooltip(*shown, *find(*shown, 'C', rows[i]));
        EXPECT_TRUE(tip->x0 >= 0 && tip->x1 <= size.width && tip->y0 >= 0 && tip->y1 <= size.height)
            << "the tooltip runs out of the window";
        for (const std::string& other : rows)
          EXPECT_FALSE(overlap(*tip, *find(*shown, 'C', other))) << "the tooltip lies over " << other;
        tip_shown = rows[i];
        continue;
      }
      // Hovered from a cut row, whose tooltip goes: the frame without it has the pointer here.
      if (!tip_shown) {
        ASSERT_TRUE(hover(rows[0]));
        ASSERT_TRUE(program.frames().wait_for(tipped(rows[0]), kWindowLimit)) << labels(last);
        tip_shown = rows[0];
      }
      ASSERT_TRUE(hover(rows[i]));
      const auto moved = program.frames().wait_for(seen([&](const Frame& f) {
                                                     const Item* cut = find(f, 'C', *tip_shown);
                                                     return cut && !row_tooltip(f, *cut);
                                                   }),
                                                   kWindowLimit);
      ASSERT_TRUE(moved) << labels(last);
      tip_shown.reset();
      const Item* it = find(*moved, 'C', rows[i]);
      ASSERT_TRUE(it);
      EXPECT_FALSE(row_tooltip(*moved, *it)) << "a whole row shows a tooltip";
    }
    ASSERT_TRUE(list_closed(program, rows[0], last)) << "Escape left the list open:\n" << labels(last);
  }
  EXPECT_TRUE(program.close());
}

// A partner a hand-edited file keeps under an ID that is not twelve digits alone: "×"
// on its row is refused by the list, under its rows, and "Name" then Return by the rename
// form, under its field, each saying why; the file is as it was. The form with its
// refusal stays whole in the window, Save and Cancel above its edge, while the window is
// dragged from the default size to the smallest and a large one.
TEST_F(WindowRecentNames, RefusalsAreSaidWhereAskedAndTheGrownFormStaysWholeAtEachSize) {
  const std::string id = "1234-5678-9012";
  const std::string row = "Old desk · " + id;
  const std::string hint = "An easy-to-remember name";
  const std::string removal = "Cannot delete the recent ID: its saved partner ID " + id + " is not 12 digits";
  const std::string rename = "Cannot save the recent connection name: its saved partner ID " + id + " is not 12 digits";
  WindowProgram* started = on_remote_tab("lab@example.com", {{id, "Old desk"}});
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  const std::string& window = program.window();
  const std::string before = testsupport::read_file(recent_file(profile.path()));

  auto frame = list_at_size(program, 1160, 760, {row}, last);
  ASSERT_TRUE(frame) << "the list does not show the partner:\n" << labels(last);
  ASSERT_TRUE(click_on(window, *in_row(*frame, *find(*frame, 'C', row), "Delete recent ID")));
  frame = program.frames().wait_for(seen([&](const Frame& f) { return find(f, 'T', removal) && find(f, 'C', row); }),
                                    kWindowLimit);
  ASSERT_TRUE(frame) << "the list does not say why, with the row still in it:\n" << labels(last);
  const Item* said = find(*frame, 'T', removal);
  const Item* list = card_of(*frame, *said);
  ASSERT_TRUE(list) << "said outside the list";
  EXPECT_TRUE(inside(*said, *list));
  EXPECT_GE(said->y0, find(*frame, 'C', row)->y1) << "not under the rows";

  ASSERT_TRUE(click_on(window, *in_row(*frame, *find(*frame, 'C', row), "Name")));
  frame = program.frames().wait_for(seen([&](const Frame& f) { return find(f, 'C', hint) && find(f, 'K', "typing"); }),
                                    kWindowLimit);
  ASSERT_TRUE(frame) << "the rename form did not open with its field holding the keyboard:\n" << labels(last);
  EXPECT_FALSE(find(*frame, 'T', removal)) << "the list's refusal stays beside the form";
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowfocus", "--sync", window}));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"type", "--delay", "20", "Desk"}));
  ASSERT_TRUE(tool("/usr/bin/xdotool", {"key", "Return"}));
  for (const auto& [width, height] : {std::pair(1160, 760), std::pair(620, 520), std::pair(1600, 1000)}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowsize", window, std::to_string(width), std::to_string(height)}));
    const auto whole = [&](const Frame& f, const std::string& label) {
      const Item* it = find(f, 'C', label);
      return it && it->x0 >= 0 && it->y0 >= 0 && it->x1 <= width && it->y1 <= height;
    };
    frame = program.frames().wait_for(seen([&](const Frame& f) {
                                        const Item* win = find(f, 'W', "window");
                                        return win && win->x1 == width && win->y1 == height && find(f, 'T', rename) &&
                                               whole(f, hint) && whole(f, "Save") && whole(f, "Cancel");
                                      }),
                                      kWindowLimit);
    EXPECT_TRUE(frame) << "the form with its refusal is not whole in the window:\n" << labels(last);
  }
  EXPECT_EQ(testsupport::read_file(recent_file(profile.path())), before) << "the file changed";
  EXPECT_TRUE(program.close());
}

}  // namespace
