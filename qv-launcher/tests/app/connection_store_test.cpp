// The saved-connections store as the program runs it: the editor's starting address and
// its save, over a real connections file in a temporary profile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "app/live_services.hpp"
#include "domain/computers.hpp"
#include "fakes.hpp"
#include "qv/fd.hpp"
#include "qv_stream/configdir.hpp"
#include "qv_stream/connections.hpp"
#include "testsupport/temp_dir.hpp"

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

// A disk with no room left refuses the save: the reason says so and names the connections
// file, not the temporary file the write failed on, and the file keeps what it held.
TEST_F(ConnectionStore, ASaveOnAFullDiskSaysSoAndNamesTheFile) {
  // A small file system of the test's own, in a mount namespace of its own.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN): " << std::strerror(errno);
  const std::filesystem::path file = *qv_stream::configdir::file("connections");
  const std::string held = testsupport::read_file(file);
  const std::string folder = file.parent_path().string();
  ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0) << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{folder};
  testsupport::write_file(file, held);
  {
    qv::Fd filler(::open((file.parent_path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(filler);
    const std::string block(4096, 'x');
    while (::write(filler.get(), block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
  }

  const auto saved = live_.save_connection_address("lab-host", "10.0.0.9:7000");
  ASSERT_FALSE(saved);
  EXPECT_EQ(computers::save_refusal(saved.error()),
            (directory::FileRefusal{"There is no space left on the disk for the saved connections file: {path}",
                                    file.string()}));
  EXPECT_EQ(testsupport::read_file(file), held);
}

}  // namespace
}  // namespace qv_launcher
