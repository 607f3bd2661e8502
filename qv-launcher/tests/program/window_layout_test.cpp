// Every page of the real window in each interface language, at the smallest window size
// in use and at a large one, signed out on a local profile and signed in against
// loopback stand-ins of the hosted services (the Computers page listing the computers
// of the personal space and of a Team workspace): the frame recorder of the test build
// reports where each control and card lies and which characters no font draws. The
// program is started once per state and driven with real X input: the window resized,
// the language picked on the Settings page, each tab, Settings section and space clicked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/i18n.hpp"
#include "core/tab.hpp"
#include "screens/settings_page.hpp"
#include "hosted_services.hpp"
#include "qv_net/origins.hpp"
#include "window_program.hpp"

namespace {

namespace fs = std::filesystem;
namespace i18n = qv_launcher::i18n;
using namespace std::chrono_literals;

using qv_launcher::Tab;
using qv_launcher::testing::kWindowLimit;
using qv_launcher::testing::find;
using qv_launcher::testing::Frame;
using qv_launcher::testing::Item;
using qv_launcher::testing::labels;
using qv_launcher::testing::WindowProgram;
using qv_launcher::testing::tool;

constexpr float kSlack = 0.5f;  // rectangles are printed to a tenth of a point

bool inside(const Item& it, float x0, float y0, float x1, float y1) {
  return it.x0 >= x0 - kSlack && it.y0 >= y0 - kSlack && it.x1 <= x1 + kSlack && it.y1 <= y1 + kSlack;
}

std::string where(const Item& it) {
  char buf[96];
  std::snprintf(buf, sizeof buf, " [%.1f,%.1f - %.1f,%.1f]", it.x0, it.y0, it.x1, it.y1);
  return it.label + buf;
}

// What is wrong with a frame: a control past the window's edge (below it only where its
// region scrolls), a control past the card it was drawn in, a character no font draws.
std::vector<std::string> faults(const Frame& f) {
  std::vector<std::string> out;
  float width = 0, height = 0;
  std::vector<const Item*> cards;
  const Item* before = nullptr;
  for (const Item& it : f) {
    switch (it.kind) {
      case 'W':
        width = it.x1;
        height = it.y1;
        break;
      case 'B':
        cards.push_back(&it);
        break;
      case 'E':
        if (!cards.empty()) cards.pop_back();
        break;
      case 'G':
        out.push_back("no glyph for " + it.label + " in \"" + (before ? before->label : std::string()) + "\"");
        break;
      case 'C': {
        const float top = it.scrolls ? it.y0 : 0, bottom = it.scrolls ? it.y1 : height;
        if (!inside(it, 0, top, width, bottom)) out.push_back("outside the window: " + where(it));
        if (!cards.empty()) {
          const Item& c = *cards.back();
          if (!inside(it, c.x0, c.y0, c.x1, c.y1)) out.push_back("outside its " + where(c) + ": " + where(it));
        }
        break;
      }
      default:
        break;
    }
    if (it.kind == 'T' || it.kind == 'C') before = &it;
  }
  return out;
}

class Walk {
 public:
  explicit Walk(WindowProgram& program) : program_(program) {}

  // The last frame once the window has stopped changing, for checking a page as it stays.
  // Never for a click's place: a busy window draws the next frame late.
  Frame settled() {
    Frame last = last_;
    program_.frames().wait_for(
        [&last](const Frame& f) {
          last = f;
          return false;
        },
        400ms);
    last_ = last;
    return last;
  }

  // Waits up to `limit` for a frame that satisfies `want`, the last one read included
  // (a page that draws nothing new may show it already); false when none came.
  template <class Pred>
  bool until(Pred want, std::chrono::milliseconds limit = kWindowLimit) {
    if (!last_.empty() && want(last_)) return true;
    auto f = program_.frames().wait_for(want, limit);
    if (f) last_ = *f;
    return f.has_value();
  }

  // Clicks the control labelled `label` in the last frame, then waits for a frame that
  // satisfies `want`.
  template <class Pred>
  bool click_until(const std::string& label, Pred want) {
    const Item* it = find(last_, 'C', label);
    if (!it) {
      ADD_FAILURE() << "no control \"" << label << "\" in:\n" << labels(last_);
      return false;
    }
    return click_until(*it, want);
  }
  // The same for `item`, where the page had it; the click is checked against the frames
  // that read it (WindowProgram::click).
  template <class Pred>
  bool click_until(const Item& item, Pred want) {
    auto f = program_.click(item, want);
    if (!f) {
      ADD_FAILURE() << program_.why();
      return false;
    }
    last_ = std::move(*f);
    return true;
  }

  void resize(int w, int h) {
    ASSERT_TRUE(tool("/usr/bin/xdotool", {"windowsize", program_.window(), std::to_string(w), std::to_string(h)}));
    ASSERT_TRUE(until([&](const Frame& f) {
      const Item* win = find(f, 'W', "window");
      return win && win->x1 == static_cast<float>(w) && win->y1 == static_cast<float>(h);
    })) << "the window never drew at " << w << "x" << h;
  }

  const Frame& last() const { return last_; }
  void set_last(Frame f) { last_ = std::move(f); }

 private:
  WindowProgram& program_;
  Frame last_;
};

std::string translated(i18n::Language language, std::string_view text) {
  return i18n::translate(i18n::catalogue(), text, language);
}

// A page title: a text right of the navigation column (whose tab buttons end at
// `column`) that reads `title`.
bool shows_title(const Frame& f, const std::string& title, float column) { return find(f, 'T', title, column); }

// The signed-in state the walk expects: the account, the computers of its personal space
// and those of its Team workspace.
struct SignedIn {
  std::string email;
  std::string personal_row;  // the start of a personal computer's name
  std::string team_row;      // a Team computer's name
  std::string workspace;     // the Team workspace's name, in the space list's entry
};

bool is_space(const Item& it, const std::string& personal, const SignedIn& account) {
  return it.kind == 'C' && (it.label == personal || it.label.find(account.workspace) != std::string::npos);
}

// Whether the Computers page lists the computers of the space it shows.
bool lists_rows(const Frame& f, const std::string& personal, const SignedIn& account) {
  const Item* space = nullptr;
  for (const Item& it : f)
    if (is_space(it, personal, account)) {
      space = &it;
      break;
    }
  if (!space) return false;
  for (const Item& it : f)
    if (it.kind == 'C' && (space->label == personal ? it.label.starts_with(account.personal_row)
                                                     : it.label == account.team_row))
      return true;
  return false;
}

class WindowLayout : public qv_launcher::testing::WindowTest {
 protected:
  // Walks every tab and Settings section in each language at both sizes and fails on
  // every fault of a frame. Signed in, the Computers page is walked in both spaces (the
  // space list switches at each pass) once it lists their computers, and the Account
  // page once it shows the account.
  void walk_every_page(const std::optional<SignedIn>& account) {
    WindowProgram* started = start(how);
    ASSERT_TRUE(started);
    WindowProgram& program = *started;
    const std::string security = translated(i18n::Language::English, qv_launcher::tab_label(Tab::Security));
    auto first = program.first_frame(
        [&](const Frame& f) { return find(f, 'C', security) && (!account || find(f, 'C', account->email)); });
    ASSERT_TRUE(first) << "no frame with the tab bar: " << program.why();
    Walk walk(program);
    walk.set_last(*first);
    using qv_launcher::settings_view::SettingsTab;
    const SettingsTab sections[] = {SettingsTab::General, SettingsTab::ConnectionDefaults, SettingsTab::Host,
                                    SettingsTab::Advanced};
    struct Shown {
      i18n::Language language;
      std::string name;  // as the language list shows it
    };
    const Shown languages[] = {{i18n::Language::English, "English"},
                                  {i18n::Language::Korean, "한국어"},
                                  {i18n::Language::Japanese, "日本語"}};
    i18n::Language current = i18n::Language::English;
    std::string shown_language = translated(current, "System default");

    for (const Shown& lang : languages) {
      // The language is picked in the large window, where the list is in view.
      walk.resize(1600, 1000);
      {
        if (lang.language != current) {
          // The language list sits on the Settings page's first section.
          const std::string settings = translated(current, qv_launcher::tab_label(Tab::Settings));
          const std::string general = translated(current, qv_launcher::settings_view::settings_card_texts(SettingsTab::General, false).first);
          ASSERT_TRUE(walk.click_until(settings, [&](const Frame& f) { return find(f, 'C', general) != nullptr; }));
          ASSERT_TRUE(walk.click_until(general, [&](const Frame& f) { return find(f, 'C', shown_language) != nullptr; }));
          auto listed = [&](const Frame& f) -> const Item* {
            for (const Item& it : f)
              if (it.kind == 'C' && it.label == lang.name && it.value == qv_launcher::i18n::code(lang.language)) return &it;
            return nullptr;
          };
          ASSERT_TRUE(walk.click_until(shown_language, [&](const Frame& f) { return listed(f) != nullptr; }))
              << "the language list did not open";
          const Item option = *listed(walk.last());
          const std::string security_then = translated(lang.language, qv_launcher::tab_label(Tab::Security));
          ASSERT_TRUE(walk.click_until(option, [&](const Frame& f) { return find(f, 'C', security_then) != nullptr; }))
              << lang.name << " never showed";
          current = lang.language;
          shown_language = lang.name;
        }
      }
      for (const auto& [w, h] : {std::pair{1600, 1000}, std::pair{720, 560}}) {
        walk.resize(w, h);
        auto tab_text = [&](Tab t) { return translated(lang.language, qv_launcher::tab_label(t)); };
        auto section_text = [&](SettingsTab s) {
          return translated(lang.language, qv_launcher::settings_view::settings_card_texts(s, false).first);
        };
        const std::string where_at = std::to_string(w) + "x" + std::to_string(h) + " in " + lang.name;
        // The page as it stays: in the first frame of a page the toolkit does not yet know
        // that its region scrolls, and a busy window draws the next one late.
        auto check = [&](const std::string& page) {
          Frame f = walk.settled();
          if (!faults(f).empty() && walk.until([](const Frame& g) { return faults(g).empty(); })) f = walk.last();
          for (const std::string& fault : faults(f)) ADD_FAILURE() << page << " at " << where_at << ": " << fault;
        };
        for (const Tab t : {Tab::Remote, Tab::Computers, Tab::Account, Tab::Security, Tab::Settings}) {
          const std::string label = tab_text(t);
          const Item* button = find(walk.last(), 'C', label);
          const float column = button ? button->x1 : 0;
          ASSERT_TRUE(walk.click_until(label, [&](const Frame& f) { return shows_title(f, label, column); }))
              << "the " << label << " page did not show its title at " << where_at << "; the last frame:\n"
              << labels(walk.last());
          if (account && t == Tab::Computers) {
            walk_spaces(walk, *account, lang.language, [&](const std::string& space) { check(label + " / " + space); });
            continue;
          }
          if (account && t == Tab::Account) {
            ASSERT_TRUE(walk.until([&](const Frame& f) { return find(f, 'T', account->email, column); }, kWindowLimit))
                << "the Account page does not show the account at " << where_at << ":\n" << labels(walk.last());
          }
          if (t != Tab::Settings) {
            check(label);
            continue;
          }
          for (const SettingsTab s : sections) {
            // The section's own button reads as the chosen one once it shows.
            const std::string section = section_text(s);
            ASSERT_TRUE(walk.click_until(section, [&](const Frame& f) {
              const Item* chosen = find(f, 'C', section);
              return chosen && chosen->checked;
            })) << section << " at " << where_at;
            check(label + " / " + section);
          }
        }
      }
    }
    EXPECT_TRUE(program.close());
  }

  // The Computers page once it lists the computers of the space it shows, then the
  // other space chosen in its space list and the page again.
  void walk_spaces(Walk& walk, const SignedIn& account, i18n::Language language,
                   const std::function<void(const std::string&)>& check) {
    const std::string personal = translated(language, "Personal space");
    auto shown_space = [&](const Frame& f) -> const Item* {
      for (const Item& it : f)
        if (is_space(it, personal, account)) return &it;
      return nullptr;
    };
    for (int pass = 0;; ++pass) {
      ASSERT_TRUE(walk.until([&](const Frame& f) { return lists_rows(f, personal, account); }, kWindowLimit))
          << "the Computers page lists no computers:\n" << labels(walk.last());
      const std::string space = shown_space(walk.last())->label;
      check(space);
      if (pass == 1) return;
      // The list is open once it offers both spaces.
      auto open = [&](const Frame& f) {
        bool mine = false, team = false;
        for (const Item& it : f)
          if (is_space(it, personal, account)) (it.label == personal ? mine : team) = true;
        return mine && team;
      };
      ASSERT_TRUE(walk.click_until(space, open)) << "the space list did not open:\n" << labels(walk.last());
      // The list's entries are drawn last.
      const Item* other = nullptr;
      for (const Item& it : walk.last())
        if (is_space(it, personal, account) && (it.label == personal) != (space == personal)) other = &it;
      ASSERT_TRUE(other) << labels(walk.last());
      const Item entry = *other;
      const std::string chosen = entry.label;
      ASSERT_TRUE(walk.click_until(entry, [&](const Frame& f) {
        const Item* now = shown_space(f);
        return now && now->label == chosen && !open(f);
      })) << chosen << " was not chosen:\n" << labels(walk.last());
    }
  }

  qv_launcher::testing::ProgramStart how;
};

TEST_F(WindowLayout, EveryPageInEveryLanguageFitsTheWindowAndItsCards) {
  qv_launcher::testing::write_used_profile(profile.path());
  walk_every_page(std::nullopt);
}

TEST_F(WindowLayout, SignedInEveryPageInEveryLanguageFitsTheWindowAndItsCards) {
  qv_launcher::testing::HostedServices hosted;
  qv_launcher::testing::write_used_profile(profile.path(), "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
  const SignedIn account{.email = "walker@example.com", .personal_row = "host dev-", .team_row = "render-1",
                         .workspace = "Design"};
  qv_launcher::testing::sign_in(profile / "config", hosted, account.email);
  how.env = qv_launcher::testing::hosted_origins_at(hosted.server.port(), hosted.ca.ca_pem(), home.path());
  walk_every_page(account);
}

}  // namespace
