// The real program under an X server renames a recent partner whose saved name holds an
// emoji: the Remote tab's recent list offers the name for editing, a letter is typed at
// its end and saved, and the saved file and the list both keep the emoji, drawn from the
// fonts with no character the atlas lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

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
using qv_launcher::testing::WindowProgram;

constexpr const char* kPartnerId = "123456789012";

// The profile's list of recent partners, as the support runtime keeps it.
fs::path recent_file(const fs::path& profile) { return profile / "runtime" / "support-identity" / "recent.json"; }

void seed_recent_partner(const fs::path& profile, const std::string& name) {
  nlohmann::json bytes = nlohmann::json::array();
  for (int i = 0; i < 32; ++i) bytes.push_back(i);
  const nlohmann::json entry = {{"public_id", kPartnerId},
                                {"name", name},
                                {"last_connected_at", 1700000000},
                                {"authority", "https://support.quorvel.example"},
                                {"installation_key", bytes},
                                {"host_fingerprint", bytes}};
  const fs::path file = recent_file(profile);
  fs::create_directories(file.parent_path());
  for (const fs::path& dir : {file.parent_path().parent_path(), file.parent_path()})
    fs::permissions(dir, fs::perms::owner_all);
  testsupport::write_file(file, nlohmann::json::array({entry}).dump(), 0600);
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

using WindowRecentNames = qv_launcher::testing::WindowTest;

TEST_F(WindowRecentNames, ANameWithAnEmojiKeepsItThroughAnEditInTheFileAndOnScreen) {
  const std::string name = "Mom's PC 😀";
  const std::string renamed = name + "s";
  qv_launcher::testing::HostedServices hosted;
  qv_launcher::testing::write_used_profile(profile.path(), "signal = " + std::string(qv_net::kHostedDirectory) + "\n");
  qv_launcher::testing::sign_in(profile / "config", hosted, "mom@example.com");
  seed_recent_partner(profile.path(), name);
  WindowProgram* started =
      start({.env = qv_launcher::testing::hosted_origins_at(hosted.server.port(), hosted.ca.ca_pem(), home.path())});
  ASSERT_TRUE(started);
  WindowProgram& program = *started;
  Frame last;
  auto seen = [&last](auto want) {
    return [&last, want](const Frame& f) {
      last = f;
      return want(f);
    };
  };

  auto frame = program.first_frame([](const Frame& f) { return find(f, 'C', "Remote connection") != nullptr; });
  ASSERT_TRUE(frame) << program.why();
  ASSERT_TRUE(click_on(program.window(), *find(*frame, 'C', "Remote connection")));
  frame = program.frames().wait_for(seen([](const Frame& f) { return find(f, 'C', "Recent connections"); }),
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

  // The editor opens on the saved name; a letter typed at its end joins it whole.
  const std::string hint = "An easy-to-remember name";
  frame = program.frames().wait_for(seen([&](const Frame& f) {
                                      const Item* field = find(f, 'C', hint);
                                      return field && field->value == name;
                                    }),
                                    kWindowLimit);
  ASSERT_TRUE(frame) << "the rename field does not hold the saved name:\n" << labels(last);
  ASSERT_TRUE(program.type_into(*find(*frame, 'C', hint), "s", renamed, false)) << program.why();
  frame = program.frames().wait_for(seen([](const Frame& f) { return find(f, 'C', "Save"); }), kWindowLimit);
  ASSERT_TRUE(frame) << "no Save button:\n" << labels(last);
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

}  // namespace
