#include "qv_net/socket_address.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace {

struct AddrCase {
  const char* text;
  bool ok;
  const char* canonical;
};

class SocketAddressParse : public testing::TestWithParam<AddrCase> {};

TEST_P(SocketAddressParse, Literals) {
  auto a = qv_net::SocketAddress::parse(GetParam().text);
  ASSERT_EQ(a.has_value(), GetParam().ok) << GetParam().text;
  if (!a) {
    EXPECT_EQ(a.error().to_string(), "invalid socket address syntax");
    return;
  }
  EXPECT_EQ(a->to_string(), GetParam().canonical);
  sockaddr_storage ss{};
  a->to_sockaddr(ss);
  EXPECT_EQ(qv_net::SocketAddress::from_sockaddr(ss), *a);
}

INSTANTIATE_TEST_SUITE_P(Table, SocketAddressParse,
                         testing::Values(AddrCase{"127.0.0.1:7000", true, "127.0.0.1:7000"},
                                         AddrCase{"[::1]:443", true, "[::1]:443"},
                                         AddrCase{"[2001:db8:0::1]:1", true, "[2001:db8::1]:1"},
                                         AddrCase{"::1:443", false, ""}, AddrCase{"dir.test:7000", false, ""},
                                         AddrCase{"1.2.3.4", false, ""}, AddrCase{"1.2.3.4:", false, ""},
                                         AddrCase{"1.2.3.4:65536", false, ""}, AddrCase{"1.2.3.4:+1", false, ""},
                                         AddrCase{"[1.2.3.4]:1", false, ""}, AddrCase{"01.2.3.4:1", false, ""}));

TEST(IpAddress, Loopback) {
  EXPECT_TRUE(qv_net::IpAddress::parse("127.0.0.2")->is_loopback());
  EXPECT_TRUE(qv_net::IpAddress::parse("::1")->is_loopback());
  EXPECT_FALSE(qv_net::IpAddress::parse("10.0.0.1")->is_loopback());
  EXPECT_FALSE(qv_net::IpAddress::parse("::2")->is_loopback());
  EXPECT_FALSE(qv_net::IpAddress::parse("localhost"));
}

}  // namespace
