/*
 * Pins how a configured directory string becomes the registry WebSocket address, and how a
 * deadline follows an injected clock and a stop token. The address half is one table run against
 * both hosted_url and is_hosted, so the two can't drift apart. The deadline half is one sequence
 * on a manual clock: its steps share that clock and must stay in order, since the advance and the
 * stop request change the later answers.
 */
#include "qv_signal/transport.hpp"

#include <gtest/gtest.h>

#include "testsupport/manual_clock.hpp"

namespace {

using qv_signal::transport::hosted_url;

struct UrlCase {
  std::string directory;
  // Empty when the string doesn't start with an accepted scheme and its two slashes, as with
  // dir.test:7000, which is_hosted must then refuse too.
  std::optional<std::string> url;
};

class HostedUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(HostedUrl, Maps) {
  EXPECT_EQ(hosted_url(GetParam().directory), GetParam().url) << GetParam().directory;
  EXPECT_EQ(qv_signal::transport::is_hosted(GetParam().directory), GetParam().url.has_value());
}

// Trailing slashes go before the path is judged: /v1/ becomes /v1, holds no /v1/ any more and gets
// the full suffix, giving /v1/v1/registry, while /x/v1/y/ still holds one and is kept as /x/v1/y.
INSTANTIATE_TEST_SUITE_P(
    Table, HostedUrl,
    testing::Values(UrlCase{"wss://dir.test", "wss://dir.test/v1/registry"},
                    UrlCase{"wss://dir.test/", "wss://dir.test/v1/registry"},
                    UrlCase{"wss://dir.test///", "wss://dir.test/v1/registry"},
                    UrlCase{"https://dir.test", "wss://dir.test/v1/registry"},
                    UrlCase{"http://dir.test:8080/", "ws://dir.test:8080/v1/registry"},
                    UrlCase{"ws://dir.test:8080", "ws://dir.test:8080/v1/registry"},
                    UrlCase{"wss://dir.test/v1/other", "wss://dir.test/v1/other"},
                    UrlCase{"wss://dir.test/x/v1/y/", "wss://dir.test/x/v1/y"},
                    UrlCase{"wss://dir.test/base", "wss://dir.test/base/v1/registry"},
                    UrlCase{"wss://dir.test/v1/", "wss://dir.test/v1/v1/registry"},
                    UrlCase{"wss://", "wss:///v1/registry"},
                    UrlCase{"ws://", "ws:///v1/registry"},
                    UrlCase{"wss://quorvel.example/v1/signal", "wss://quorvel.example/v1/registry"},
                    UrlCase{"https://quorvel.example/v1/signal//", "wss://quorvel.example/v1/registry"},
                    UrlCase{"http://quorvel.example/v1/signal", "ws://quorvel.example/v1/registry"},
                    UrlCase{"ws://quorvel.example/v1/signal/", "ws://quorvel.example/v1/registry"},
                    UrlCase{"wss://other.test/v1/signal", "wss://other.test/v1/signal"},
                    UrlCase{"WSS://dir.test", std::nullopt},
                    UrlCase{" wss://dir.test", std::nullopt},
                    UrlCase{"wss:/dir.test", std::nullopt},
                    UrlCase{"https:/", std::nullopt},
                    UrlCase{"10.0.0.1:7000", std::nullopt},
                    UrlCase{"dir.test:7000", std::nullopt},
                    UrlCase{"", std::nullopt}));

TEST(Deadline, FollowsTheInjectedClockAndStopToken) {
  using namespace std::chrono_literals;
  testsupport::ManualClock clock;
  std::stop_source stop;
  auto d = qv_signal::transport::Deadline::in(15s, clock, stop.get_token());
  EXPECT_TRUE(d.check("ask"));
  // The nearer end wins: 3 s here, so the lookup runs out while its parent still has 12 s.
  auto lookup = d.sooner(3s);
  clock.advance(3s);
  EXPECT_EQ(lookup.check("name lookup").error().to_string(), "name lookup timed out");
  EXPECT_EQ(lookup.check("name lookup").error().kind(), qv::IoKind::TimedOut);
  EXPECT_TRUE(d.check("ask"));
  EXPECT_EQ(d.remaining(), 12s);
  EXPECT_EQ(d.sooner(1h).at(), d.at());
  // A stop ends the deadline at once, with its own error kind, though 12 s remain.
  stop.request_stop();
  EXPECT_EQ(d.check("ask").error().kind(), qv::IoKind::Interrupted);
  EXPECT_FALSE(qv_signal::transport::Deadline().expired());
}

}  // namespace
