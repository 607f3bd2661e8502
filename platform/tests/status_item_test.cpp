#include "qv_platform/status_item.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "testsupport/eventually.hpp"
#include "testsupport/private_bus.hpp"
#include "testsupport/status_watcher.hpp"
#include "testsupport/test_names.hpp"

namespace qv_platform::status_item {
namespace {

using testsupport::StatusWatcher;

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
// Trays learn this path from the item's Menu property, which must therefore name the object that
// serves the menu.
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";

// Two renditions whose every byte differs, so a swapped, cut or reordered one shows.
std::vector<Pixmap> test_icon() {
  std::vector<Pixmap> icon;
  for (const int side : {36, 18}) {
    // Four bytes per pixel: 36 * 36 * 4 = 5184 bytes for the large icon and 18 * 18 * 4 = 1296 for
    // the small one.
    Pixmap p{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side * 4))};
    // The cast wraps at 256, and because 7 is odd a value returns only after 256 bytes, so
    // neighbouring bytes never match. At the same index the two icons differ by 18: byte 0 is 36
    // in one and 18 in the other.
    for (std::size_t i = 0; i < p.argb.size(); ++i) p.argb[i] = static_cast<std::uint8_t>(i * 7 + side);
    icon.push_back(std::move(p));
  }
  return icon;
}

// Linux keeps one directory per live thread under /proc/self/task, and directory_iterator leaves
// out "." and "..", so the number of entries is the number of threads.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A private bus as the session bus, a stand-in watcher on it, and handlers that record
// what reaches them.
class StatusItemTest : public ::testing::Test {
 public:
  // A failed ASSERT here makes GoogleTest skip the test body, so tests may use bus_ and watcher_
  // without checking them.
  void SetUp() override {
    auto bus = testsupport::PrivateBus::start();
    ASSERT_TRUE(bus) << bus.error().to_string();
    bus_.emplace(std::move(*bus));
    // Has to precede every install, which connects to whatever the session bus is at that moment.
    bus_->make_session_bus();
    auto watcher = StatusWatcher::start(bus_->address());
    ASSERT_TRUE(watcher) << watcher.error().to_string();
    watcher_ = std::move(*watcher);
  }

  // The handlers capture the fixture, so the returned item must be destroyed before it; tests keep
  // the item in a local for that reason. Each handler takes the lock because the item has a thread
  // of its own, while the test thread reads the same fields.
  qv::Result<StatusItem> install_item() {
    Handlers h;
    h.command = [this](Command c) {
      std::lock_guard lock(mu_);
      commands_.push_back(c);
    };
    h.reopen = [this] {
      std::lock_guard lock(mu_);
      ++reopens_;
    };
    h.lost = [this] {
      std::lock_guard lock(mu_);
      ++losses_;
    };
    return install(test_icon, std::move(h));
  }

  // Whether the item's bus name goes from the bus: a tray that calls it then learns that
  // nobody answers for it.
  bool item_left(const std::string& name) {
    // Polls, since the test does not control when the bus drops the name. Only ServiceUnknown
    // counts as gone: an answer, or another error such as a refused call, keeps the polling going.
    return testsupport::eventually([&] {
      auto answer = watcher_->property(name, kItemPath, kItemInterface, "Id");
      return !answer && answer.error().to_string().find("ServiceUnknown") != std::string::npos;
    });
  }

  // Returns a copy made under the lock, so a test can compare it while handlers go on recording.
  std::vector<Command> commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  int reopens() {
    std::lock_guard lock(mu_);
    return reopens_;
  }
  int losses() {
    std::lock_guard lock(mu_);
    return losses_;
  }

  // Public, because the lambdas in the case tables below are not members and act on the bus and
  // the watcher directly.
  std::optional<testsupport::PrivateBus> bus_;  // dropped last: ends the daemon
  std::unique_ptr<StatusWatcher> watcher_;

 private:
  // Guards the three records below, which handlers write and tests read.
  std::mutex mu_;
  std::vector<Command> commands_;
  int reopens_ = 0;
  int losses_ = 0;
};

TEST_F(StatusItemTest, RegistersItsBusNameWithTheWatcher) {
  auto item = install_item();
  ASSERT_TRUE(item) << item.error().to_string();
  // For process 4321 the name is "org.kde.StatusNotifierItem-4321-1".
  EXPECT_EQ(item->bus_name(), "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1");
  const auto registrations = watcher_->registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].service, item->bus_name());
  // Only unique connection names, which the bus itself assigns, begin with a colon.
  EXPECT_TRUE(registrations[0].sender.starts_with(":")) << registrations[0].sender;
  EXPECT_EQ(registrations[0].id, "quorvel");  // the item served the watcher while it waited
}

TEST_F(StatusItemTest, ExportsTheItemAndMenuProperties) {
  auto item = install_item();
  ASSERT_TRUE(item) << item.error().to_string();
  struct Case {
    const char* path;
    const char* interface;
    const char* name;
    // Values are compared as text, so the boolean ItemIsMenu is expected as "false" and the number
    // Version as "3".
    std::string expected;
  };
  const Case cases[] = {
      {kItemPath, kItemInterface, "Id", "quorvel"},
      {kItemPath, kItemInterface, "Title", "Quorvel"},
      {kItemPath, kItemInterface, "Category", "ApplicationStatus"},
      {kItemPath, kItemInterface, "Status", "Active"},
      {kItemPath, kItemInterface, "ItemIsMenu", "false"},
      {kItemPath, kItemInterface, "Menu", kMenuPath},
      {kMenuPath, kMenuInterface, "Version", "3"},
      {kMenuPath, kMenuInterface, "TextDirection", "ltr"},
      {kMenuPath, kMenuInterface, "Status", "normal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = watcher_->property(item->bus_name(), c.path, c.interface, c.name);
    ASSERT_TRUE(value) << value.error().to_string();
    EXPECT_EQ(*value, c.expected);
  }

  auto icon = watcher_->icon(item->bus_name());
  ASSERT_TRUE(icon) << icon.error().to_string();
  const auto want = test_icon();
  // Must stop the test on a mismatch: the loop below indexes the received icons by the expected
  // count.
  ASSERT_EQ(icon->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*icon)[i].width, want[i].width);
    EXPECT_EQ((*icon)[i].height, want[i].height);
    EXPECT_EQ((*icon)[i].argb, want[i].argb);
  }

  auto tip = watcher_->tooltip(item->bus_name());
  ASSERT_TRUE(tip) << tip.error().to_string();
  EXPECT_EQ(tip->title, "Quorvel");
  EXPECT_EQ(tip->description, "");
  EXPECT_EQ(tip->icon_name, "");
  EXPECT_TRUE(tip->icon.empty());
}

TEST_F(StatusItemTest, MenuLayoutHasTheThreeEntriesAndASeparator) {
  auto item = install_item();
  ASSERT_TRUE(item) << item.error().to_string();
  auto root = watcher_->layout(item->bus_name());
  ASSERT_TRUE(root) << root.error().to_string();
  EXPECT_EQ(root->id, 0);
  // This property tells a tray that the node has children to show. Indexing the map adds an empty
  // string when the key is absent, so a missing property fails the comparison instead of crashing.
  EXPECT_EQ(root->properties["children-display"], "submenu");
  using Props = std::map<std::string, std::string>;
  // Whole property maps are compared, so an extra property fails as well as a missing one. The
  // separator takes up id 3, which is why the last entry has id 4.
  const std::vector<std::pair<std::int32_t, Props>> want = {
      {1, {{"label", "Quorvel 열기"}}},
      {2, {{"label", "이 컴퓨터 접속 설정"}}},
      {3, {{"type", "separator"}}},
      {4, {{"label", "Quorvel 종료"}}},
  };
  ASSERT_EQ(root->children.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(root->children[i].id, want[i].first);
    EXPECT_EQ(root->children[i].properties, want[i].second);
    EXPECT_TRUE(root->children[i].children.empty());
  }

  // The last argument limits the depth: 0 asks for the root alone, so its four children must be
  // left out.
  auto shallow = watcher_->layout(item->bus_name(), 0, 0);
  ASSERT_TRUE(shallow) << shallow.error().to_string();
  EXPECT_TRUE(shallow->children.empty());
  // No entry has id 7, and that must give an error rather than an empty layout.
  auto unknown = watcher_->layout(item->bus_name(), 7);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().to_string().find("InvalidArgs"), std::string::npos) << unknown.error().to_string();
}

TEST_F(StatusItemTest, EachMenuEntryClickSendsItsCommand) {
  auto item = install_item();
  ASSERT_TRUE(item) << item.error().to_string();
  // Id 3 is absent because it is the separator, which has no command.
  const std::pair<std::int32_t, Command> cases[] = {
      {1, Command::ShowLauncher}, {2, Command::OpenHostSettings}, {4, Command::Quit}};
  std::vector<Command> sent;
  for (const auto& [id, command] : cases) {
    SCOPED_TRACE(id);
    auto clicked = watcher_->menu_event(item->bus_name(), id);
    ASSERT_TRUE(clicked) << clicked.error().to_string();
    // The handler runs before the item answers: the command is there once the call returns.
    sent.push_back(command);
    // Compares the whole history, so a click that sends its command twice or repeats an earlier
    // one fails. After the second click it must be exactly ShowLauncher, OpenHostSettings.
    EXPECT_EQ(commands(), sent);
  }
  EXPECT_EQ(reopens(), 0);
}

TEST_F(StatusItemTest, OnlyAClickOnAnEntrySendsACommand) {
  auto item = install_item();
  ASSERT_TRUE(item) << item.error().to_string();
  EXPECT_TRUE(watcher_->menu_event(item->bus_name(), 1, "hovered"));
  EXPECT_TRUE(watcher_->menu_event(item->bus_name(), 0, "opened"));
  EXPECT_TRUE(watcher_->menu_event(item->bus_name(), 3));  // the separator
  auto unknown = watcher_->menu_event(item->bus_name(), 9);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().to_string().find("InvalidArgs"), std::string::npos) << unknown.error().to_string();
  // Needs no wait: a handler runs before the item answers, so a wrongly sent command would already
  // be recorded.
  EXPECT_TRUE(commands().empty());
}

// What a tray asks before it opens the menu and when it batches its calls.
TEST_F(StatusItemTest, MenuAnswersTheBatchCalls) {
  auto item = install_item();
  ASSERT_TRUE(item) << item.error().to_string();
  const std::string& name = item->bus_name();

  // The answer follows the order of the request, not of the menu: 4 comes before 3.
  auto nodes = watcher_->group_properties(name, {4, 9, 3});
  ASSERT_TRUE(nodes) << nodes.error().to_string();
  ASSERT_EQ(nodes->size(), 2u);  // the unknown id is left out
  EXPECT_EQ((*nodes)[0].id, 4);
  EXPECT_EQ((*nodes)[0].properties, (std::map<std::string, std::string>{{"label", "Quorvel 종료"}}));
  EXPECT_EQ((*nodes)[1].id, 3);
  EXPECT_EQ((*nodes)[1].properties, (std::map<std::string, std::string>{{"type", "separator"}}));

  // A partly known batch still succeeds: 2 sends its command and 9 comes back in the error list.
  // The call as a whole fails only when it holds no known id.
  auto errors = watcher_->event_group(name, {2, 9});
  ASSERT_TRUE(errors) << errors.error().to_string();
  EXPECT_EQ(*errors, std::vector<std::int32_t>{9});
  EXPECT_EQ(commands(), std::vector<Command>{Command::OpenHostSettings});
  EXPECT_FALSE(watcher_->event_group(name, {9}));  // none of them known

  auto update = watcher_->about_to_show(name, 0);
  ASSERT_TRUE(update) << update.error().to_string();
  // False means the menu has not changed, so the tray can show the layout it already has.
  EXPECT_FALSE(*update);
  EXPECT_FALSE(watcher_->about_to_show(name, 9));
  // Ids 0 and 1 are known and need no update, so they appear in neither list; only 9 is reported.
  auto group = watcher_->about_to_show_group(name, {0, 1, 9});
  ASSERT_TRUE(group) << group.error().to_string();
  EXPECT_TRUE(group->updates.empty());
  EXPECT_EQ(group->errors, std::vector<std::int32_t>{9});
}

TEST_F(StatusItemTest, ActivateCallsReopen) {
  auto item = install_item();
  ASSERT_TRUE(item) << item.error().to_string();
  auto activated = watcher_->activate(item->bus_name());
  ASSERT_TRUE(activated) << activated.error().to_string();
  EXPECT_EQ(reopens(), 1);
  // Activating the item goes to the reopen handler alone, unlike the menu's first entry, which
  // sends ShowLauncher.
  EXPECT_TRUE(commands().empty());
}

// The arrange step runs after SetUp and before the install, and `error` is a part of the expected
// message, not all of it.
struct FailureCase {
  std::string what;
  std::function<void(StatusItemTest&)> arrange;
  std::string error;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class StatusItemFailureTest : public StatusItemTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StatusItemFailureTest, NoItemAndTheErrorSaysWhy) {
  GetParam().arrange(*this);
  auto item = install_item();
  ASSERT_FALSE(item);
  EXPECT_NE(item.error().to_string().find(GetParam().error), std::string::npos) << item.error().to_string();
  EXPECT_TRUE(item.error().to_string().starts_with("install the status item: ")) << item.error().to_string();
  // A failed install reports through its return value only; the lost handler is for an item that
  // had been installed.
  EXPECT_EQ(losses(), 0);
}

// The cases fail at successive stages of the install: connecting to the bus, finding a watcher,
// registering with it. A failed ASSERT_TRUE inside a lambda leaves only that lambda, not the test.
INSTANTIATE_TEST_SUITE_P(
    Install, StatusItemFailureTest,
    ::testing::Values(
        FailureCase{"no session bus",
                    [](StatusItemTest&) { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1); },
                    "connect to the session bus unix:path=/nonexistent/bus"},
        FailureCase{"no watcher", [](StatusItemTest& test) { ASSERT_TRUE(test.watcher_->drop_name()); },
                    "no status notifier watcher on the session bus"},
        FailureCase{"registration refused", [](StatusItemTest& test) { test.watcher_->refuse_registrations(); },
                    "the status notifier watcher refused the item: org.freedesktop.DBus.Error.AccessDenied"}),
    testsupport::NameFromWhat{});

struct LossCase {
  std::string what;
  std::function<void(StatusItemTest&)> cause;
  // Whether item_left can be asked afterwards: it queries through the bus, so it proves nothing
  // once the daemon has stopped.
  bool bus_remains;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.what; }

class StatusItemLossTest : public StatusItemTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(StatusItemLossTest, CallsLostOnceAndLeavesTheBus) {
  auto installed = install_item();
  ASSERT_TRUE(installed) << installed.error().to_string();
  // Held in an optional so that the test can destroy the item at a chosen point, before the final
  // count.
  std::optional<StatusItem> item(std::move(*installed));
  const std::string name = item->bus_name();
  GetParam().cause(*this);
  EXPECT_TRUE(testsupport::eventually([&] { return losses() > 0; }));
  if (GetParam().bus_remains) {
    // The item is still held here, so it must give up its name by itself when the watcher goes,
    // not only on destruction.
    EXPECT_TRUE(item_left(name));
  }
  // Destroying the item joins its thread, so no call to lost can follow and the count below is
  // final. It also shows that destruction adds no second call.
  item.reset();
  EXPECT_EQ(losses(), 1);
}

// In the first case the watcher gives up its name but can still query the bus, which item_left
// relies on.
INSTANTIATE_TEST_SUITE_P(
    Watcher, StatusItemLossTest,
    ::testing::Values(
        LossCase{"watcher drops its name", [](StatusItemTest& test) { ASSERT_TRUE(test.watcher_->drop_name()); }, true},
        LossCase{"bus ends", [](StatusItemTest& test) { test.bus_->stop(); }, false}),
    testsupport::NameFromWhat{});

TEST_F(StatusItemTest, DroppingTheItemJoinsItsThreadAndLeavesTheBus) {
  // Taken after SetUp, so threads started for the bus and the watcher are already included and the
  // item must account for exactly one more.
  const std::size_t before = thread_count();
  std::string name;
  {
    auto item = install_item();
    ASSERT_TRUE(item) << item.error().to_string();
    // Copied out because the name is needed after the item is gone.
    name = item->bus_name();
    EXPECT_EQ(thread_count(), before + 1);
  }
  EXPECT_EQ(thread_count(), before);
  EXPECT_TRUE(item_left(name));
  // Dropping the item on purpose is not a loss, so the handler stays silent.
  EXPECT_EQ(losses(), 0);
}

}  // namespace
}  // namespace qv_platform::status_item
