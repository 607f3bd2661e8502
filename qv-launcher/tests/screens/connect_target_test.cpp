#include "screens/connect_target.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ct = qv_launcher::connect_target;

namespace {

TEST(ConnectTarget, BuildsTheTargetFromAddressAndPort) {
  struct Case {
    const char* address;
    const char* port;
    std::optional<std::string> target;
  } cases[] = {
      {"10.0.0.5", "5900", "10.0.0.5:5900"},
      {"  10.0.0.5\t", " 5900 ", "10.0.0.5:5900"},
      // No default port: the probe refuses it later as not ip:port.
      {"10.0.0.5", "", "10.0.0.5"},
      {"10.0.0.5", "   ", "10.0.0.5"},
      {"host.example", "7000", "host.example:7000"},
      {"host.example", "", "host.example"},
      // An address with a colon is used as is and the port field is ignored.
      {"10.0.0.5:7000", "5900", "10.0.0.5:7000"},
      {"  10.0.0.5:7100  ", "7000", "10.0.0.5:7100"},
      {"fe80::1", "5900", "fe80::1"},
      {"[::1]:7000", "", "[::1]:7000"},
      {"team:123456789012", "7000", "team:123456789012"},
      {"team:12345678901", "", "team:12345678901"},
      {"team:1234567890123", "", "team:1234567890123"},
      // The port is taken as typed: its digits and range are the probe's concern.
      {"10.0.0.5", "70000", "10.0.0.5:70000"},
      {"10.0.0.5", "abc", "10.0.0.5:abc"},
      // Ideographic and no-break spaces from an input method are trimmed too.
      {"\u300010.0.0.5\u00a0", "\u30007000", "10.0.0.5:7000"},
      {"", "7000", std::nullopt},
      {"   ", "7000", std::nullopt},
      {"\t\n", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ct::build(c.address, c.port), c.target) << '"' << c.address << "\" \"" << c.port << '"';
  }
}

}  // namespace
