// One-shot directory questions carried by the self-hosted QUIC transport.
#include "qv_signal/directory_query.hpp"

#include <gtest/gtest.h>

#include "testsupport/eventually.hpp"
#include "testsupport/quic_directory.hpp"

namespace {

using namespace std::chrono_literals;
using qv_signal::directory_query::NoCredential;
using testsupport::QuicDirectory;
using testsupport::QuicStep;

// A full host record with its braces, ready to be placed in a "hosts" list.
const std::string kQueryHost =
    R"({"name":"desk","fingerprint":"ab","media_addr":"192.0.2.1:9","width":1,"height":1,"fps":30,"source":"x"})";

// On 127.0.0.1 and on [::1]: a directory the address probe accepted can be listed.
TEST(QuicQuery, ListSkipsDirectivesAndSaysDone) {
  for (bool ipv6 : {false, true}) {
    QuicDirectory dir(
        [](const std::string&) {
          std::vector<QuicStep> steps;
          // Three directives arrive ahead of the answer, so list() has to keep reading until the
          // hosts come.
          for (int i = 0; i < 3; ++i) steps.push_back(QuicStep::frame(R"({"type":"telemetry_every","seconds":5})"));
          steps.push_back(QuicStep::frame(R"({"type":"hosts","hosts":[)" + kQueryHost + "]}"));
          return steps;
        },
        {.ipv6 = ipv6});
    SCOPED_TRACE(dir.address());
    NoCredential none;
    auto hosts = qv_signal::directory_query::list(dir.address(), dir.fingerprint_hex(), none);
    ASSERT_TRUE(hosts) << hosts.error().to_string();
    ASSERT_EQ(hosts->size(), 1u);
    EXPECT_EQ((*hosts)[0].name, "desk");
    // Four frames were read, but just one request may have been sent.
    EXPECT_EQ(dir.requests(), std::vector<std::string>{R"({"type":"list"})"});
    // The close reaches the directory some time after list() returns; indexing closes() without
    // this wait could read an empty list.
    ASSERT_TRUE(dir.wait_for_closes(1, testsupport::kEventualLimit));
    EXPECT_TRUE(dir.closes()[0].application);
    EXPECT_EQ(dir.closes()[0].code, 0u);
    EXPECT_EQ(dir.closes()[0].reason, "done");
  }
}

TEST(QuicQuery, EndedStreamIsNoAnswer) {
  // The reply stream ends without a single frame. The transport reads such an end as "nothing" and
  // not as a failure, so the query itself has to turn it into an error.
  QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::fin()}; });
  NoCredential none;
  auto hosts = qv_signal::directory_query::list(dir.address(), dir.fingerprint_hex(), none);
  ASSERT_FALSE(hosts);
  EXPECT_EQ(hosts.error().to_string(), "directory closed the connection without answering");
}

}  // namespace
