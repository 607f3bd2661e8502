// The real program under an X server renames a recent partner whose saved name holds an
// emoji: the Remote tab's recent list offers the name for editing, a letter is typed at
// its end and saved, and the saved file and the list both keep the emoji, drawn from the
// fonts with no character the atlas lacks. At the default window size and the smallest,
// each row of the list is drawn whole, a name holding "##" among them. A partner that
// joins the open list is drawn with all its characters from the first frame that shows it.
// The field that holds the keyboard, the partner's password among them, is marked in the
// screenshot, and the name the rename form selects stands out of its field, readable. A
// click on the password field right after the partner ID's last digit gives it the password
// typed next, masked.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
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

// A screenshot of the window: 8-bit RGB, rows top to bottom.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> at(int x, int y) const {
    const auto i = static_cast<std::size_t>((y * width + x) * 3);
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// The window as it shows now, taken through `file` (a PPM); none when it cannot be read.
std::optional<Shot> screenshot(const std::string& window, const fs::path& file) {
  if (!tool("/usr/bin/import", {"-window", window, "-depth", "8", file.string()})) return std::nullopt;
  const std::string bytes = testsupport::read_file(file);
  std::istringstream head(bytes);
  std::string magic;
  Shot shot;
  int depth = 0;
  if (!(head >> magic >> shot.width >> shot.height >> depth) || magic != "P6" || depth != 255) return std::nullopt;
  const auto size = static_cast<std::size_t>(shot.width * shot.height * 3);
  const auto start = static_cast<std::size_t>(head.tellg()) + 1;  // one white space ends the header
  if (bytes.size() < start + size) return std::nullopt;
  shot.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.begin() + static_cast<std::ptrdiff_t>(start + size));
  return shot;
}

// The contrast ratio of two sRGB colours (1 to 21), as legibility guidelines measure it.
double contrast(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  const auto luminance = [](const std::array<int, 3>& c) {
    double sum = 0;
    const double weight[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
      const double v = c[static_cast<std::size_t>(i)] / 255.0;
      sum += weight[i] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return sum;
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr std::array<int, 3> kWhitePixel = {255, 255, 255};

// How plainly the box of the field whose edit the recorder drew as `field` stands out of
// the white around it: the contrast of the darkest pixel of its top edge, between its
// rounded corners (the edit lies a point inside the box).
double box_edge_contrast(const Shot& shot, const Item& field) {
  double most = 1;
  const int top = static_cast<int>(std::floor(field.y0));
  for (int y = std::max(top - 3, 0); y <= top + 1 && y < shot.height; ++y)
    for (int x = static_cast<int>(std::ceil(field.x0)); x < static_cast<int>(field.x1) && x < shot.width; ++x)
      most = std::max(most, contrast(shot.at(x, y), kWhitePixel));
  return most;
}

// What a selection inside the edit `field` shows: the colour that covers most of it after
// the field's own ground, how many pixels it covers, its contrast against that ground, and
// the contrast of the darkest pixel within its extent (the text over it) against it.
struct SelectionSeen {
  std::array<int, 3> colour{};
  int pixels = 0;
  double against_field = 1;
  double text_on_it = 1;
};
SelectionSeen selection_in(const Shot& shot, const Item& field) {
  std::map<std::array<int, 3>, int> count;
  const int x0 = static_cast<int>(std::ceil(field.x0)), x1 = std::min(static_cast<int>(field.x1), shot.width);
  const int y0 = static_cast<int>(std::ceil(field.y0)) + 2, y1 = std::min(static_cast<int>(field.y1) - 2, shot.height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) ++count[shot.at(x, y)];
  std::vector<std::pair<int, std::array<int, 3>>> ranked;
  for (const auto& [colour, n] : count) ranked.emplace_back(n, colour);
  std::ranges::sort(ranked, std::greater<>());
  SelectionSeen seen;
  if (ranked.size() < 2) return seen;
  const std::array<int, 3> ground = ranked[0].second;
  seen.colour = ranked[1].second;
  seen.pixels = ranked[1].first;
  seen.against_field = contrast(seen.colour, ground);
  int left = x1, right = x0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (shot.at(x, y) == seen.colour) left = std::min(left, x), right = std::max(right, x);
  for (int y = y0; y < y1; ++y)
    for (int x = left; x <= right; ++x) seen.text_on_it = std::max(seen.text_on_it, contrast(shot.at(x, y), seen.colour));
  return seen;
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
// field brought into view: the first frame that lists every row of `rows`, or none. The
// page as it stands is the frame the step before put back: at the size it has already,
// the resize draws nothing new.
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

// Escape closes the list, whose row `row` the frame then no longer shows; that frame is
// put back, as the page the next step starts from.
bool list_closed(WindowProgram& program, const std::string& row, Frame& last) {
  if (!tool("/usr/bin/xdotool", {"windowfocus", "--sync", program.window()}) ||
      !tool("/usr/bin/xdotool", {"key", "Escape"}))
    return false;
  auto page = program.frames().wait_for(noting(last, [&](const Frame& f) { return !find(f, 'C', row); }), kWindowLimit);
  if (page) program.frames().put_back(std::move(*page));
  return page.has_value();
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
  // Started as above, on the Remote tab (clicked, unless the window opened on it) once it
  // offers the recent list: that frame is put back, as the page the first step starts
  // from, since the window may draw nothing new before the user acts. nullptr, and a
  // failure, when it did not get there.
  WindowProgram* on_remote_tab(const std::string& email, const std::vector<Partner>& partners) {
    WindowProgram* program = start_with_partners(email, partners);
    if (!program) return nullptr;
    auto frame = program->first_frame([](const Frame& f) { return find(f, 'C', "Remote connection") != nullptr; });
    if (!frame) {
      ADD_FAILURE() << "no tab bar: " << program->why();
      return nullptr;
    }
    const Item* tab = find(*frame, 'C', "Remote connection");
    if (!tab->checked && !click_on(program->window(), *tab)) {
      ADD_FAILURE() << "the Remote tab could not be clicked";
      return nullptr;
    }
    program->frames().put_back(std::move(*frame));
    auto page = program->frames().wait_for(seen([](const Frame& f) {
                                             const Item* chosen = find(f, 'C', "Remote connection");
                                             return chosen && chosen->checked && find(f, 'C', "Recent connections");
                                           }),
                                           kWindowLimit);
    if (!page) {
      ADD_FAILURE() << "the Remote tab offers no recent list:\n" << labels(last);
      return nullptr;
    }
    program->frames().put_back(std::move(*page));
    return program;
  }
  // The Remote tab once it offers the recent list: that frame, or none.
  std::optional<Frame> remote_page(WindowProgram& program) {
    return program.frames().wait_for(seen([](const Frame& f) { return find(f, 'C', "Recent connections"); }),
                                     kWindowLimit);
  }
  // The recent list opened from `page`, a frame of the Remote tab: the first frame that
  // lists `row`, or none.
  std::optional<Frame> list_opened(WindowProgram& program, const Frame& page, const std::string& row) {
    const Item* opener = find(page, 'C', "Recent connections");
    if (!opener || !click_on(program.window(), *opener)) return std::nullopt;
    return program.frames().wait_for(seen([&](const Frame& f) { return find(f, 'C', row) != nullptr; }), kWindowLimit);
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
  frame = program.frames().wait_for(
      seen([&](const Frame& f) { return !find(f, 'C', hint) && find(f, 'C', "Recent connections"); }), kWindowLimit);
  ASSERT_TRUE(frame) << "Save left the form open:\n" << labels(last);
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

// The field that holds the keyboard is marked whichever way it got it, a masked one too,
// and no other field is; a name selected in the rename form stands out of the field while
// it stays readable.
TEST_F(WindowRecentNames, TheFieldHoldingTheKeyboardIsMarkedAndASelectedNameStandsOut) {
  const Partner office{kPartnerId, "Office laptop"};
  const std::string id_field = "12-digit partner ID";
  const std::string password_field = "Password provided by the other person";
  const std::string name_field = "An easy-to-remember name";
  testsupport::TempDir shots;
  WindowProgram* started = on_remote_tab("office@example.com", {office});
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  const std::string row = office.name + " · " + office.id;

  // The partner picked from the list opens the password field, and a click gives it the
  // keyboard: it is marked, the ID's field is not.
  auto frame = remote_page(program);
  ASSERT_TRUE(frame) << "no list of recent connections on the Remote tab:\n" << labels(last);
  frame = list_opened(program, *frame, row);
  ASSERT_TRUE(frame) << "the recent list did not open:\n" << labels(last);
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', row)));
  frame = program.frames().wait_for(seen([&](const Frame& f) {
                                      const Item* id = find(f, 'C', id_field);
                                      const Item* password = find(f, 'C', password_field);
                                      return id && id->value == office.id && password && password->enabled;
                                    }),
                                    kWindowLimit);
  ASSERT_TRUE(frame) << "the partner's ID did not open the password field:\n" << labels(last);
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', password_field)));
  frame = program.frames().wait_for(seen([](const Frame& f) { return find(f, 'K', "typing"); }), kWindowLimit);
  ASSERT_TRUE(frame) << "the password field did not take the keyboard:\n" << labels(last);
  auto shot = screenshot(program.window(), shots / "password.ppm");
  ASSERT_TRUE(shot);
  EXPECT_GE(box_edge_contrast(*shot, *find(*frame, 'C', password_field)), 3.0) << "the masked field shows no mark";
  EXPECT_LT(box_edge_contrast(*shot, *find(*frame, 'C', id_field)), 1.5) << "a field without the keyboard is marked";

  // The rename form opens on the name, selected, with the keyboard in its field.
  frame = list_opened(program, *frame, row);
  ASSERT_TRUE(frame) << "the recent list did not open again:\n" << labels(last);
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "Name")));
  frame = program.frames().wait_for(seen([&](const Frame& f) {
                                      const Item* name = find(f, 'C', name_field);
                                      return name && name->value == office.name && find(f, 'K', "typing");
                                    }),
                                    kWindowLimit);
  ASSERT_TRUE(frame) << "the rename form did not open with the keyboard in its field:\n" << labels(last);
  shot = screenshot(program.window(), shots / "rename.ppm");
  ASSERT_TRUE(shot);
  const Item& name = *find(*frame, 'C', name_field);
  EXPECT_GE(box_edge_contrast(*shot, name), 3.0) << "the rename field shows no mark";
  const SelectionSeen selected = selection_in(*shot, name);
  EXPECT_GT(selected.pixels, 200) << "no selection under the name";
  EXPECT_GE(selected.against_field, 1.5) << "the selection hardly shows against the field";
  EXPECT_GE(selected.text_on_it, 4.5) << "the selected name is hard to read";
  if (const Item* password = find(*frame, 'C', password_field); password && password->y0 >= 4) {
    EXPECT_LT(box_edge_contrast(*shot, *password), 1.5) << "the password field keeps its mark";
  }
  EXPECT_TRUE(program.close());
}

// The partner ID typed into its field, the password field clicked right after the last
// digit and a password typed: sent while the program is stopped, so that it reads all of it
// in one batch, and at a person's pace. The click meets the field the twelfth digit enabled:
// the password lands there, masked, and no frame shows a letter in the ID field or the
// password field enabled before the ID is whole.
TEST_F(WindowRecentNames, APasswordTypedAfterAClickRightAfterTheIdLandsInItsFieldMasked) {
  const std::string id_field = "12-digit partner ID";
  const std::string password_field = "Password provided by the other person";
  const std::string password = "secret";
  WindowProgram* started = on_remote_tab("desk@example.com", {});
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  const std::string& window = program.window();
  auto page = remote_page(program);
  ASSERT_TRUE(page) << "no Remote tab:\n" << labels(last);
  const Item* id_at = find(*page, 'C', id_field);
  const Item* password_at = find(*page, 'C', password_field);
  ASSERT_TRUE(id_at && password_at) << labels(*page);
  const Item id_box = *id_at, password_box = *password_at;
  // What a frame must never show: a letter in the ID field, a password field enabled by
  // an ID that is not whole.
  std::string fault;
  const auto note_faults = [&](const Frame& f) {
    const Item* id = find(f, 'C', id_field);
    const Item* pw = find(f, 'C', password_field);
    if (!id || !pw || !fault.empty()) return;
    if (!std::ranges::all_of(id->value, [](char c) { return c >= '0' && c <= '9'; }))
      fault = "the ID field shows \"" + id->value + "\"";
    else if (pw->enabled && id->value.size() != std::string_view(kPartnerId).size())
      fault = "the password field is enabled by \"" + id->value + "\"";
  };
  const auto shows = [&](const std::string& id, const std::string& mask, bool typing) {
    return program.frames().wait_for(seen([&](const Frame& f) {
                                       if (typing) note_faults(f);
                                       const Item* i = find(f, 'C', id_field);
                                       const Item* p = find(f, 'C', password_field);
                                       return i && i->value == id && p && p->value == mask;
                                     }),
                                     kWindowLimit);
  };
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "in one batch" : "at a person's pace");
    ASSERT_TRUE(click_on(window, id_box));
    ASSERT_TRUE(program.frames().wait_for(seen([&](const Frame& f) { return find(f, 'K', "typing"); }), kWindowLimit))
        << "the ID field did not take the keyboard:\n" << labels(last);
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowfocus", "--sync", window}));
    // Each digit a key; at a person's pace the click follows the last one at once.
    std::vector<std::string> digits{"key", "--delay", stopped ? "20" : "80"}, last_digit{"key", "--delay", "0"};
    for (const char c : std::string_view(kPartnerId)) digits.emplace_back(1, c);
    last_digit.push_back(digits.back());
    digits.pop_back();
    for (std::string a : {std::string("mousemove"), std::string("--window"), window,
                          std::to_string(static_cast<int>((password_box.x0 + password_box.x1) / 2)),
                          std::to_string(static_cast<int>((password_box.y0 + password_box.y1) / 2)),
                          std::string("click"), std::string("1")})
      last_digit.push_back(std::move(a));
    if (stopped) {
      ASSERT_TRUE(program.process().kill(SIGSTOP));
    }
    const auto typed_id = tool("/usr/bin/xdotool", digits);
    const auto clicked = tool("/usr/bin/xdotool", last_digit);
    const auto typed = tool("/usr/bin/xdotool", {"type", "--delay", stopped ? "20" : "80", password});
    if (stopped) {
      ASSERT_TRUE(program.process().kill(SIGCONT));
    }
    ASSERT_TRUE(typed_id && typed_id->status.success() && clicked && clicked->status.success() && typed &&
                typed->status.success());
    EXPECT_TRUE(shows(kPartnerId, std::string(password.size(), '*'), true))
        << "the password did not land in its field, masked:\n" << labels(last);
    EXPECT_EQ(fault, "");

    // The ID emptied again, which empties the password field for the next round.
    ASSERT_TRUE(click_on(window, id_box));
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"key", "ctrl+a", "BackSpace"}));
    ASSERT_TRUE(shows("", "", false)) << "the ID field was not emptied:\n" << labels(last);
  }
  EXPECT_EQ(fault, "");
  EXPECT_TRUE(program.close());
}

// A partner that joins the list while it is open (a session just ended) with an emoji no
// text before drew: the first frame the window shows with the new row draws the emoji
// itself, not a "?" while the fonts take it in.
TEST_F(WindowRecentNames, APartnerJoiningTheOpenListIsDrawnWithEveryCharacterFromItsFirstFrame) {
  const Partner office{"210987654321", "Office"};
  const Partner mom{kPartnerId, "Mom's PC 🙂"};
  WindowProgram* started = on_remote_tab("mom@example.com", {office});
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  auto frame = remote_page(program);
  ASSERT_TRUE(frame) << "no list of recent connections on the Remote tab:\n" << labels(last);
  ASSERT_TRUE(list_opened(program, *frame, office.name + " · " + office.id)) << "the list did not open:\n"
                                                                             << labels(last);

  seed_recent_partners(profile.path(), {mom, office});
  const std::string mom_row = mom.name + " · " + mom.id;
  frame = program.frames().wait_for(seen([&](const Frame& f) { return find(f, 'C', mom_row); }), kWindowLimit);
  ASSERT_TRUE(frame) << "the new partner is not listed:\n" << labels(last);
  EXPECT_EQ(qv_launcher::testing::undrawn_characters(*frame), "");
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
