/*
 * Checks both directions of host.conf: reading it as a list of command-line arguments, and the
 * save that puts the keys of a personal start into it while keeping other settings.
 */
#include "qv_stream/hostconf.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "testsupport/host_runtime.hpp"
#include "testsupport/temp_dir.hpp"

namespace hostconf = qv_stream::hostconf;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// The program's one profile (the configuration directory is resolved once per process).
fs::path host_conf() { return testsupport::host_runtime().config / "host.conf"; }

// A key without a value becomes a bare flag, and repeated keys are passed on repeatedly. file-root
// is the exception: it moves to the end, and a later empty one cancels "/a" altogether.
TEST(HostConf, ArgumentsInFileOrderWithFileRootLast) {
  struct Case {
    const char* text;
    Args want;
  } cases[] = {
      {"name = Studio\n# comment\ncapture =\nfps=60\nfile-root = /Users/x/Shared\nsignal = wss://dir\n",
       {"--name", "Studio", "--capture", "--fps", "60", "--signal", "wss://dir", "--file-root", "/Users/x/Shared"}},
      {"name = Studio\r\nfps=60\r\n", {"--name", "Studio", "--fps", "60"}},
      {"k = a = b\n= v\nno equals\n", {"--k", "a = b"}},
      {"file-root = /a\nx=1\nfile-root =\n", {"--x", "1"}},
      {"a=1\na=2\n", {"--a", "1", "--a", "2"}},
      {"bad \xff = 1\n", {}},  // not UTF-8: no arguments at all
  };
  for (const auto& c : cases) {
    testsupport::write_file(host_conf(), c.text);
    EXPECT_EQ(hostconf::as_args(), c.want) << c.text;
  }
  fs::remove(host_conf());
  EXPECT_EQ(hostconf::as_args(), Args{});
}

TEST(HostConf, PersonalStartWritesItsKeys) {
  testsupport::write_file(host_conf(), "# mine\nname =\nsignal-fp = aa\nfps = 30\nsignal-fp = bb\n");
  // The empty name is filled in where it stands, both signal-fp lines go because no fingerprint is
  // given, and the missing keys are appended.
  ASSERT_TRUE(hostconf::save_personal_start("Mac", "wss://dir", std::nullopt));
  EXPECT_EQ(hostconf::as_args(), (Args{"--name", "Mac", "--fps", "30", "--capture", "--signal", "wss://dir"}));

  testsupport::write_file(host_conf(), "name = Studio\n");
  // A name that already has a value is kept, so "Mac" is not used here.
  ASSERT_TRUE(hostconf::save_personal_start("Mac", "wss://dir", std::string(64, 'f')));
  EXPECT_EQ(hostconf::as_args(),
            (Args{"--name", "Studio", "--capture", "--signal", "wss://dir", "--signal-fp", std::string(64, 'f')}));

  fs::remove(host_conf());
  // An empty fingerprint counts as none and writes no signal-fp.
  ASSERT_TRUE(hostconf::save_personal_start("Mac", "wss://dir", std::string()));
  EXPECT_EQ(hostconf::as_args(), (Args{"--capture", "--name", "Mac", "--signal", "wss://dir"}));
}

}  // namespace
