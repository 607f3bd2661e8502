// The saved-connections store as the program runs it: the editor's starting address and
// its save, over a real connections file in a temporary profile.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/live_services.hpp"
#include "fakes.hpp"
#include "qv_stream/connections.hpp"

namespace qv_launcher {
namespace {

using qv_stream::connections::Connection;

class ConnectionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_temporary_profile_unless_named();
    // Reached by address: its address is also what it is looked up by.
    Connection office;
    office.name = "office";
    office.address = "10.0.0.7:7000";
    Connection lab;
    lab.name = "lab";
    lab.host = "lab-host";
    lab.seen_address = "10.0.0.8:7000";
    ASSERT_TRUE(qv_stream::connections::write_all({office, lab}));
  }

  JobRunner runner_;
  LiveServices live_{jobs::JobEnv{&runner_}};
};

TEST_F(ConnectionStore, TheEditorStartsWithTheSavedOrLastSeenAddress) {
  EXPECT_EQ(live_.connection_address("10.0.0.7:7000"), "10.0.0.7:7000");
  EXPECT_EQ(live_.connection_address("lab-host"), "10.0.0.8:7000");
  EXPECT_EQ(live_.connection_address("gone"), "");
}

TEST_F(ConnectionStore, SavingEditsTheEntryInPlace) {
  struct Case {
    const char* what;
    const char* target;
    const char* typed;
    std::optional<std::string> saved_name;  // none: nothing written
    const char* looked_up_by;               // after the save
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"a blank address removes it", "lab-host", " \t ", "lab", "lab-host", std::nullopt},
      // The address is what the entry is looked up by: no second entry under the new one.
      {"an address is trimmed and replaces the old", "10.0.0.7:7000", " 10.0.0.9:7001 ", "office", "10.0.0.9:7001",
       "10.0.0.9:7001"},
      {"a connection removed meanwhile is not recreated", "gone", "1.2.3.4:5", std::nullopt, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    auto saved = live_.save_connection_address(c.target, c.typed);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(*saved, c.saved_name);
    const auto all = qv_stream::connections::try_load();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u);
    if (!c.looked_up_by) {
      EXPECT_FALSE(qv_stream::connections::find(c.target));
      continue;
    }
    const auto entry = qv_stream::connections::find(c.looked_up_by);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->address, c.address);
  }
}

}  // namespace
}  // namespace qv_launcher
