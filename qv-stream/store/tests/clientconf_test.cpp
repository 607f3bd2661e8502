/*
 * Checks how settings text becomes command-line arguments, what counts as a fingerprint, and which
 * settings file the arguments are read from. The last check needs its own environment and working
 * directory, so it runs in a forked child that hands its verdict back as an exit status.
 */
#include "qv_stream/clientconf.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.hpp"

namespace clientconf = qv_stream::clientconf;
using Args = std::vector<std::string>;

namespace {

TEST(ClientConf, ArgumentsFromSettingsText) {
  // With an empty value, fullscreen becomes a bare flag while display-name is dropped. Repeated
  // keys are kept in file order, the audio keys yield no arguments, and a # starts a comment at
  // the beginning of a line but not inside a value.
  struct Case {
    const char* text;
    Args want;
  } cases[] = {
      {"signal = wss://dir.quorvel.example\nfullscreen =\n# comment\naudio-volume = 40\n",
       {"--signal", "wss://dir.quorvel.example", "--fullscreen"}},
      {"display-name =\n", {}},
      {"display-name = Ana's desk\r\n", {"--display-name", "Ana's desk"}},
      {"= value\nno equals sign\naudio-output-device = Speakers\n", {}},
      {"fps = 30\nfps=60", {"--fps", "30", "--fps", "60"}},
      {"window = 1600 x 900 # not a comment", {"--window", "1600 x 900 # not a comment"}},
  };
  for (const auto& c : cases) EXPECT_EQ(clientconf::parse(c.text), c.want) << c.text;
}

TEST(ClientConf, FingerprintSyntax) {
  // 32 + 16 + 16 = 64 hexadecimal digits, in both cases of letters.
  const std::string mixed = std::string(32, 'A') + std::string(16, 'f') + "0123456789abcdef";
  EXPECT_TRUE(clientconf::valid_fingerprint(mixed));
  EXPECT_FALSE(clientconf::valid_fingerprint(mixed.substr(1)));
  EXPECT_FALSE(clientconf::valid_fingerprint(mixed + "0"));
  EXPECT_FALSE(clientconf::valid_fingerprint(std::string(63, 'a') + "g"));
}

// The profile is fixed on first use, so each case runs in a fresh child of this program,
// which never looks it up itself (a program of its own).
int in_child(const char* profile, const char* cwd, Args want) {
  // The child leaves through _exit, so it does not run the exit handlers or flush the buffered
  // output inherited from the test program.
  const pid_t pid = ::fork();
  if (pid == 0) {
    profile ? ::setenv("QUORVEL_PROFILE_DIR", profile, 1) : ::unsetenv("QUORVEL_PROFILE_DIR");
    ::unsetenv("HOME");
    if (::chdir(cwd) != 0) ::_exit(2);
    ::_exit(clientconf::as_args() == want ? 0 : 1);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A child killed by a signal gives -1, which no caller expects, so a crash fails the test.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(ClientConf, AsArgsReadsTheProfileOnly) {
  testsupport::TempDir t;
  testsupport::write_file(t / ".quorvel" / "config", "fullscreen =\n");
  testsupport::write_file(t / "p" / "config" / "config", "fps = 30\n");
  // No configuration directory: the relative .quorvel in the working directory is not read.
  EXPECT_EQ(in_child(nullptr, t.path().c_str(), {}), 0);
  EXPECT_EQ(in_child((t / "p").c_str(), t.path().c_str(), {"--fps", "30"}), 0);
  // The byte FF cannot occur in UTF-8; such a file yields no arguments at all instead of a damaged
  // value.
  testsupport::write_file(t / "p" / "config" / "config", "fps = \xFF\n");
  EXPECT_EQ(in_child((t / "p").c_str(), t.path().c_str(), {}), 0);
}

}  // namespace
