/*
 * Drives the QUIC client against a scripted directory. Each script maps a request body to the
 * steps sent back, such as whole frames, loose bytes, an end of stream, a reset or a close. A test
 * connects with the directory's fingerprint as pin, sends a request and reads under a deadline. On
 * the wire a frame is a four-byte big-endian length followed by the JSON body, and many cases cut
 * the reply at a chosen point in that layout.
 */
#include "qv_signal/quic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "testsupport/eventually.hpp"
#include "testsupport/quic_directory.hpp"

namespace {

using namespace std::chrono_literals;
using qv_signal::Request;
using qv_signal::Response;
using qv_signal::quic::QuicConnection;
using qv_signal::transport::Deadline;
using testsupport::QuicDirectory;
using testsupport::QuicStep;

constexpr std::string_view kQuicHosts = R"({"type":"hosts","hosts":[]})";

// The lambda takes an unsigned char because std::toupper is undefined for negative values other
// than EOF.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

qv::Result<std::unique_ptr<QuicConnection>> dial(const QuicDirectory& dir, const std::string& pin) {
  return qv_signal::quic::connect(dir.address(), pin, Deadline::in(testsupport::kEventualLimit));
}

// Connects, sends `list`, and returns what the scripted directory's answer reads as.
struct Exchange {
  // Kept so that a test can go on sending and reading on the same connection after the first
  // exchange.
  std::unique_ptr<QuicConnection> conn;
  // A read has three outcomes: an error, a success without a value for a clean end, or a response.
  std::vector<qv::Result<std::optional<Response>>> reads;
};
// Each read gets its own full limit. The checks are EXPECT and not ASSERT because the function
// returns a value; if the connection fails, `conn` stays null and `reads` stays empty.
Exchange exchange(const QuicDirectory& dir, int reads, std::chrono::milliseconds read_limit = 5s) {
  Exchange ex;
  auto conn = dial(dir, dir.fingerprint_hex());
  EXPECT_TRUE(conn) << conn.error().to_string();
  if (!conn) return ex;
  ex.conn = std::move(*conn);
  EXPECT_TRUE(ex.conn->send(Request{Request::List{}}, Deadline::in(testsupport::kEventualLimit)));
  for (int i = 0; i < reads; ++i) ex.reads.push_back(ex.conn->recv(Deadline::in(read_limit)));
  return ex;
}

TEST(ParseFingerprint, ReadsHexPairsOfEitherCase) {
  const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const auto a = qv_signal::quic::parse_fingerprint(lower);
  const auto b = qv_signal::quic::parse_fingerprint(upper(lower));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // Pairs fill the array from the left, so index 1 holds "11", and index 10 holds "aa", which
  // covers a letter digit.
  EXPECT_EQ((*a)[1], 0x11);
  EXPECT_EQ((*a)[10], 0xaa);

  // The length is judged first and the message gives the count found.
  for (std::size_t n : {0u, 63u, 65u}) {
    auto r = qv_signal::quic::parse_fingerprint(std::string(n, 'a'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "server fingerprint must be 64 hex chars, got " + std::to_string(n));
  }
  // 64 bytes, one of them not a hex digit (the "é" takes two bytes of 64).
  for (std::string bad : {"+" + lower.substr(1), lower.substr(0, 63) + "-", " " + lower.substr(1), lower.substr(2) + "é"}) {
    // At 64 bytes the length check passes and the digit check has to refuse. The "é" row drops two
    // digits and gains two bytes, 62 + 2. The leading "+", "-" and space matter because common
    // number parsers accept some of them.
    ASSERT_EQ(bad.size(), 64u);
    auto r = qv_signal::quic::parse_fingerprint(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), "invalid digit found in string");
  }
}

TEST(QuicTransport, PinnedDirectoryAnswers) {
  QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::frame(kQuicHosts)}; });
  // The pin must match in either letter case. Each round makes a new connection, so the directory
  // sees the list request twice.
  for (const std::string& pin : {dir.fingerprint_hex(), upper(dir.fingerprint_hex())}) {
    auto conn = dial(dir, pin);
    ASSERT_TRUE(conn) << conn.error().to_string();
    ASSERT_TRUE((*conn)->send(Request{Request::List{}}, Deadline::in(testsupport::kEventualLimit)));
    auto r = (*conn)->recv(Deadline::in(testsupport::kEventualLimit));
    ASSERT_TRUE(r && *r) << (r ? "nothing" : r.error().to_string());
    EXPECT_NE((*r)->get<Response::Hosts>(), nullptr);
  }
  EXPECT_EQ(dir.requests(), (std::vector<std::string>{R"({"type":"list"})", R"({"type":"list"})"}));
}

TEST(QuicTransport, RefusesBeforeAnyTraffic) {
  // No script is needed, since no request may get this far.
  QuicDirectory dir(nullptr);
  struct Case {
    std::string directory, pin, error;
  };
  const std::string pin = dir.fingerprint_hex();
  // The first pin has a valid form, so its refusal comes from comparing it with the certificate.
  // The second is one digit short, and the third address holds a name where a literal IP address
  // is required.
  for (const Case& c : {Case{dir.address(), std::string(64, '0'), "certificate fingerprint mismatch"},
                        Case{dir.address(), pin.substr(1), "server fingerprint must be 64 hex chars, got 63"},
                        Case{"localhost:" + std::to_string(dir.port()), pin, "invalid socket address syntax"}}) {
    auto conn = qv_signal::quic::connect(c.directory, c.pin, Deadline::in(testsupport::kEventualLimit));
    ASSERT_FALSE(conn) << c.directory;
    EXPECT_EQ(conn.error().to_string(), c.error);
  }
  // Even the mismatch, which is found while connecting, must not leave a completed handshake at
  // the directory.
  EXPECT_EQ(dir.handshakes(), 0);
}

TEST(QuicTransport, DirectoryMustSelectTheProtocol) {
  testsupport::QuicDirectoryOptions o;
  // The pin is right here, so the missing application protocol alone has to make the connection
  // fail.
  o.alpn = testsupport::QuicDirectoryOptions::Alpn::None;
  QuicDirectory dir(nullptr, o);
  auto conn = dial(dir, dir.fingerprint_hex());
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().to_string(), "peer selected no application protocol \"quorvel/0\"");
}

// How the end of the stream or of the connection reads, by where in a frame it comes.
struct EndCase {
  const char* name;
  // Steps the directory plays once it has received the list request.
  std::vector<QuicStep> reply;
  bool first_is_response;  // the complete frame before the end
  const char* error;       // of the read at the end; nullptr: nothing
};

class StreamEnd : public testing::TestWithParam<EndCase> {};

TEST_P(StreamEnd, Reads) {
  const EndCase& c = GetParam();
  QuicDirectory dir([&](const std::string&) { return c.reply; });
  // If a complete frame comes first, the end is met by the second read, otherwise by the first;
  // either way it is the last element of `reads`.
  auto ex = exchange(dir, c.first_is_response ? 2 : 1);
  ASSERT_FALSE(ex.reads.empty());
  if (c.first_is_response) {
    ASSERT_TRUE(ex.reads[0] && *ex.reads[0]) << (ex.reads[0] ? "nothing" : ex.reads[0].error().to_string());
  }
  const auto& last = ex.reads.back();
  if (!c.error) {
    ASSERT_TRUE(last) << last.error().to_string();
    // A clean end is a success that holds no response, which callers must tell apart from an
    // error.
    EXPECT_FALSE(last->has_value());
  } else {
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().to_string(), c.error);
  }
}

// The explicit size is needed because the text starts with zero bytes, at which a plain conversion
// would stop. It announces ten body bytes, of which the cases send four.
const std::string kHeaderOf10 = std::string("\0\0\0\x0a", 4);

// An end between frames is clean, whether it is the stream that finishes or the connection that
// closes with code 0. Two of the four header bytes still count as no frame, but once the body is
// due, the same ends are errors. A reset is an error even with no frame begun.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamEnd,
    testing::Values(EndCase{"FinBetweenFrames", {QuicStep::frame(kQuicHosts), QuicStep::fin()}, true, nullptr},
                    EndCase{"FinAfterPartialHeader", {QuicStep::send(std::string("\0\0", 2)), QuicStep::fin()}, false, nullptr},
                    EndCase{"FinMidBody", {QuicStep::send(kHeaderOf10 + "{\"ty"), QuicStep::fin()}, false,
                            "stream finished inside a frame"},
                    EndCase{"CloseBetweenFrames", {QuicStep::frame(kQuicHosts), QuicStep::close(0, "bye")}, true, nullptr},
                    EndCase{"CloseMidBody", {QuicStep::send(kHeaderOf10 + "{\"ty"), QuicStep::close(0, "bye")}, false,
                            "connection closed by peer: application error 0: bye"},
                    EndCase{"Reset", {QuicStep::reset(3)}, false, "stream reset by peer: code 3"}),
    [](const auto& p) { return std::string(p.param.name); });

// The framing limit: 65536 body bytes pass, a declared 65537 is refused before its body,
// and the connection stays usable for the holder.
TEST(QuicTransport, FrameLimitOnReceive) {
  // The subtracted 2 stands for the closing quote and brace, so prefix, filler and ending add up
  // to exactly 65536 bytes.
  const std::string prefix = R"({"type":"error","message":")";
  const std::string at_limit = prefix + std::string(65536 - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), 65536u);
  QuicDirectory dir([&](const std::string& body) {
    if (body == R"({"type":"list"})") return std::vector{QuicStep::frame(at_limit)};
    // Only a header is sent, 0x00010001 or 65537. As no body follows, the client has to refuse on
    // the length alone; waiting for the body would run into the deadline.
    return std::vector{QuicStep::send(std::string("\0\1\0\1", 4))};
  });
  auto ex = exchange(dir, 1);
  ASSERT_TRUE(ex.reads[0] && *ex.reads[0]);
  ASSERT_NE((*ex.reads[0])->get<Response::Error>(), nullptr);
  EXPECT_EQ((*ex.reads[0])->get<Response::Error>()->message.size(), 65536 - prefix.size() - 2);

  ASSERT_TRUE(ex.conn->send(Request{Request::Watch{}}, Deadline::in(testsupport::kEventualLimit)));
  auto over = ex.conn->recv(Deadline::in(testsupport::kEventualLimit));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "declared length 65537 exceeds limit");
  ASSERT_TRUE(ex.conn->send(Request{Request::List{}}, Deadline::in(testsupport::kEventualLimit)));
  // The three requests are list, watch and list again; the last one arriving shows that sending
  // still works after the refused frame.
  EXPECT_TRUE(dir.wait_for_requests(3, testsupport::kEventualLimit));
}

TEST(QuicTransport, DeadlineInsideAFrameLosesNothing) {
  const std::string frame = testsupport::quic_frame(kQuicHosts);
  QuicDirectory dir([&](const std::string& body) {
    // Six bytes are the whole header and the first two bytes of the body, so the first read stops
    // in the middle of the frame.
    if (body == R"({"type":"list"})") return std::vector{QuicStep::send(frame.substr(0, 6))};
    return std::vector{QuicStep::send(frame.substr(6))};
  });
  // The short limit makes the read time out, as the rest is sent only after the next request.
  auto ex = exchange(dir, 1, 200ms);
  ASSERT_FALSE(ex.reads[0]);
  EXPECT_EQ(ex.reads[0].error().kind(), qv::IoKind::TimedOut);
  ASSERT_TRUE(ex.conn->send(Request{Request::Watch{}}, Deadline::in(testsupport::kEventualLimit)));
  // This read has to continue from the six bytes already received. Had they been dropped, the
  // remaining body would be taken for a new header.
  auto r = ex.conn->recv(Deadline::in(testsupport::kEventualLimit));
  ASSERT_TRUE(r && *r);
  EXPECT_NE((*r)->get<Response::Hosts>(), nullptr);
}

TEST(QuicTransport, CloseTellsTheDirectoryDone) {
  QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::frame(kQuicHosts)}; });
  auto ex = exchange(dir, 1);
  ASSERT_TRUE(ex.reads[0] && *ex.reads[0]);
  // Code 0 with the reason "done" tells the directory that the client finished on purpose.
  ex.conn->close(Deadline::in(1s));
  ASSERT_TRUE(dir.wait_for_closes(1, testsupport::kEventualLimit));
  EXPECT_EQ(dir.closes()[0].code, 0u);
  EXPECT_EQ(dir.closes()[0].reason, "done");
}

}  // namespace
