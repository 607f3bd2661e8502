/*
 * Writes small preference files into a temporary directory and checks which language is loaded
 * from them and what a save leaves on disk. Loading has no error result to check: input it cannot
 * use comes back as Language::System. Saving does return a status, whose error text is checked
 * too.
 */
#include "core/language_pref.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testsupport/temp_dir.hpp"

namespace {

using qv_launcher::i18n::Language;
namespace i18n = qv_launcher::i18n;
namespace fs = std::filesystem;

TEST(LanguageFile, ReadsTheLastLanguageLineAndExactLowerCaseCodes) {
  struct Case {
    std::string text;
    Language want;
  };
  const Case cases[] = {
      {"# Quorvel launcher UI preferences\nlanguage = ko\n", Language::Korean},
      {"language=ja", Language::Japanese},  // no spaces, no final line feed
      {"language = KO\n", Language::System},
      {"language = ja\nlanguage = en\n", Language::English},
      {"language = en\nlanguage = fr\n", Language::System},  // the last line decides
      {"language = ja # note\n", Language::System},
      {"# Quorvel launcher UI preferences\n", Language::System},
      {"language = system\n", Language::System},
      {"\tlanguage\t=\tko\r\n", Language::Korean},
      {" language = = ja\n", Language::System},  // the value is "= ja"
      {"Language = ja\n", Language::System},
      {"language = ja\n\xff\xfe\n", Language::System},  // not UTF-8
      {"", Language::System},
  };
  testsupport::TempDir t;
  for (const auto& c : cases) {
    // The same path is rewritten for each case, so a result depends on the current text alone.
    testsupport::write_file(t / "launcher-ui.conf", c.text);
    EXPECT_EQ(i18n::load_language(t / "launcher-ui.conf"), c.want) << c.text;
  }
}

TEST(LanguageFile, UnreadableOrMissingMeansSystem) {
  testsupport::TempDir t;
  EXPECT_EQ(i18n::load_language(t / "launcher-ui.conf"), Language::System);
  fs::create_directory(t / "dir.conf");
  EXPECT_EQ(i18n::load_language(t / "dir.conf"), Language::System);
  // Opening a FIFO for plain reading waits for a writer, and none ever comes here, so a blocking
  // open would hang the test.
  ASSERT_EQ(::mkfifo((t / "fifo.conf").c_str(), 0600), 0);
  EXPECT_EQ(i18n::load_language(t / "fifo.conf"), Language::System);  // and never blocks
  // The valid first line would give Japanese if it were read, so System shows that the size of
  // 102,414 bytes ruled the file out.
  testsupport::write_file(t / "big.conf", "language = ja\n" + std::string(100 * 1024, '#'));
  EXPECT_EQ(i18n::load_language(t / "big.conf"), Language::System);
}

TEST(LanguageFile, SaveWritesTheTwoLinesAndPrivateDirectories) {
  testsupport::TempDir t;
  const fs::path file = t / "profile" / "config" / "launcher-ui.conf";
  // Under this mask a directory made with default permissions would be 0755, so the 0700 checked
  // below must come from the save itself. The old mask is restored before an assertion can leave
  // the test.
  const mode_t old_mask = ::umask(022);
  const auto st = i18n::save_language(file, Language::System);
  ::umask(old_mask);
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_EQ(testsupport::read_file(file), "# Quorvel launcher UI preferences\nlanguage = system\n");
  for (const fs::path& dir : {t / "profile", t / "profile" / "config"}) {
    struct stat sb{};
    ASSERT_EQ(::stat(dir.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u) << dir;
  }
  // The file already exists by now, so these saves also show that an earlier choice is replaced.
  for (Language l : {Language::English, Language::Korean, Language::Japanese, Language::System}) {
    ASSERT_TRUE(i18n::save_language(file, l));
    EXPECT_EQ(i18n::load_language(file), l);
  }
}

TEST(LanguageFile, FailedSaveSaysWhy) {
  testsupport::TempDir t;
  // A regular file stands where the parent directory should be, so the directory cannot be created
  // and the save has to fail.
  testsupport::write_file(t / "blocker", "a file where a directory is due");
  const auto st = i18n::save_language(t / "blocker" / "launcher-ui.conf", Language::Korean);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().to_string().find("blocker"), std::string::npos) << st.error().to_string();
}

}  // namespace
