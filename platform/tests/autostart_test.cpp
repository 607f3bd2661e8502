/*
 * Checks the text of the generated desktop entry, then switches autostart on and off in a
 * temporary directory. A Layout names the directory and the program, and status() reports what
 * set() left there. The last test derives the Layout from environment variables instead.
 */
#include "qv_platform/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testsupport/temp_dir.hpp"

namespace qv_platform::autostart {
namespace {

TEST(DesktopEntry, ExecQuotesAndEscapesThePath) {
  struct Row {
    std::string path;
    std::string exec;
  };
  // Two escaping layers apply: quoting puts a backslash before $, backtick, quote and backslash,
  // then each backslash is doubled for the string value. One $ thus becomes two backslashes and $,
  // and one backslash becomes four. A percent sign is doubled without quotes, since a single one
  // starts a field code.
  const std::vector<Row> rows = {
      {"/opt/quorvel/qv-launcher", "/opt/quorvel/qv-launcher"},
      {"/home/a b/qv-launcher", "\"/home/a b/qv-launcher\""},
      {"/x/100%/qv", "/x/100%%/qv"},
      {"/x/$HOME`id`/qv", "\"/x/\\\\$HOME\\\\`id\\\\`/qv\""},
      {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
      {"/x/quote\"d", "\"/x/quote\\\\\"d\""},
  };
  for (const Row& row : rows) {
    auto entry = desktop_entry(row.path);
    ASSERT_TRUE(entry) << row.path;
    EXPECT_EQ(*entry, "[Desktop Entry]\nType=Application\nName=Quorvel\nExec=" + row.exec + "\nTerminal=false\n")
        << row.path;
  }
}

TEST(DesktopEntry, RefusesPathsTheFormatCannotCarry) {
  EXPECT_FALSE(desktop_entry("relative/qv"));
  EXPECT_FALSE(desktop_entry("/x/new\nline"));
  // The byte 0xff never occurs in valid UTF-8.
  EXPECT_FALSE(desktop_entry("/x/\xff"));
}

TEST(Autostart, OnOffAndOnlyWhenTheStateDiffers) {
  testsupport::TempDir home;
  const Layout layout{home / "config" / "autostart", "/opt/quorvel/qv-launcher"};
  const auto entry = home / "config" / "autostart" / "quorvel-launcher.desktop";
  EXPECT_EQ(status(layout), Status::NotRegistered);
  EXPECT_TRUE(set(layout, false));  // already off: nothing to do
  EXPECT_FALSE(std::filesystem::exists(entry));

  ASSERT_TRUE(set(layout, true));
  EXPECT_EQ(status(layout), Status::Enabled);
  EXPECT_NE(testsupport::read_file(entry).find("Exec=/opt/quorvel/qv-launcher\n"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  // No write bit for group or others, who could otherwise change what runs at login.
  EXPECT_EQ(st.st_mode & 022, 0u);

  // Already on: the user's copy is left as it is.
  testsupport::write_file(entry, "[Desktop Entry]\nHidden=false\n", 0644);
  ASSERT_TRUE(set(layout, true));
  EXPECT_EQ(testsupport::read_file(entry), "[Desktop Entry]\nHidden=false\n");

  ASSERT_TRUE(set(layout, false));
  EXPECT_EQ(status(layout), Status::NotRegistered);
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(Autostart, UnavailableIsNeverChangedAndRefusesToRegister) {
  const Layout none{std::nullopt, "/opt/quorvel/qv-launcher"};
  EXPECT_EQ(status(none), Status::Unavailable);
  // Switching off succeeds because the wanted state already holds; switching on is the error.
  EXPECT_TRUE(set(none, false));
  auto on = set(none, true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().to_string(), "이 macOS에서는 로그인 항목 등록을 지원하지 않습니다.");
}

TEST(Autostart, ADirectoryOthersMayWriteIsRefused) {
  testsupport::TempDir home;
  std::filesystem::create_directories(home / "autostart");
  ::chmod((home / "autostart").c_str(), 0777);
  EXPECT_FALSE(set(Layout{home / "autostart", "/opt/quorvel/qv-launcher"}, true));
  EXPECT_FALSE(std::filesystem::exists(home / "autostart" / "quorvel-launcher.desktop"));
}

TEST(Autostart, DefaultLayoutFollowsTheEnvironment) {
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(default_layout().dir, std::filesystem::path("/xdg/autostart"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  // A relative XDG_CONFIG_HOME is ignored in favour of .config under HOME.
  EXPECT_EQ(default_layout().dir, std::filesystem::path("/home/u/.config/autostart"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // With neither variable there is no directory, which status() reports as Unavailable, but the
  // program path is still found.
  EXPECT_FALSE(default_layout().dir);
  EXPECT_TRUE(default_layout().executable.is_absolute());
}

}  // namespace
}  // namespace qv_platform::autostart
