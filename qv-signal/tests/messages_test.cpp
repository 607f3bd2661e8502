/*
 * Pins the JSON form of the signalling messages in both directions. Requests go through to_json
 * and are compared byte for byte, so member order and omitted members count. Responses start as
 * literal text, go through decode_response and are checked as accepted or refused, by exact error
 * text, or by decoded value; debug_text is compared as exact text. Host records are built from one
 * valid base, so that a case differs from it in the one member under test.
 */
#include "qv_signal/messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testsupport/test_names.hpp"

namespace {

using qv_signal::HostInfo;
using qv_signal::Request;
using qv_signal::Response;

// The members come without braces so that they can serve as an element of a "hosts" list, where
// host_obj adds the braces, or sit directly beside "type" in a "host" response.
constexpr const char* kHost =
    R"("name":"h","fingerprint":"ab","media_addr":"10.0.0.1:9","width":1920,"height":1080,"fps":60,"source":"s")";

// `extra` needs a leading comma. Passing a member that the base already has, such as `fps`, yields
// a record with a duplicate.
std::string host_obj(std::string extra = "") { return "{" + std::string(kHost) + extra + "}"; }

TEST(RequestJson, ExactTexts) {
  EXPECT_EQ(qv_signal::to_json(Request{Request::List{}}), R"({"type":"list"})");
  EXPECT_EQ(qv_signal::to_json(Request{Request::List{}}).size(), 15u);
  // One byte more than the list request, for the longer word: {"type":"watch"} has 16.
  EXPECT_EQ(qv_signal::to_json(Request{Request::Watch{}}).size(), 16u);

  // An empty list or unset token in a lookup is left out, so a plain lookup carries the name
  // alone; the next two checks add the members back in their fixed order.
  EXPECT_EQ(qv_signal::to_json(Request{Request::Lookup{.name = "pc"}}), R"({"type":"lookup","name":"pc"})");
  EXPECT_EQ(qv_signal::to_json(Request{Request::Lookup{.name = "pc", .peer_addrs = {"1.2.3.4:5"}}}),
            R"({"type":"lookup","name":"pc","peer_addrs":["1.2.3.4:5"]})");
  EXPECT_EQ(qv_signal::to_json(Request{Request::Lookup{
                .name = "pc", .peer_ips = {"1.2.3.4"}, .peer_addrs = {"a"}, .punch_token = "t"}}),
            R"({"type":"lookup","name":"pc","peer_ips":["1.2.3.4"],"peer_addrs":["a"],"punch_token":"t"})");

  qv_signal::HostAnnounce a{.name = "n", .fingerprint = "f", .media_port = 7, .width = 1, .height = 2,
                            .logical_width = 3, .logical_height = 4, .fps = 5, .source = "s"};
  // Unlike a lookup, a registration writes its address lists even when they are empty, while the
  // unset operating system is omitted.
  EXPECT_EQ(qv_signal::to_json(Request{Request::Register{a}}),
            R"({"type":"register","name":"n","fingerprint":"f","media_port":7,"width":1,"height":2,)"
            R"("logical_width":3,"logical_height":4,"fps":5,"source":"s","local_addrs":[],"relay_addrs":[]})");
  // Once set, the operating system is written as the last member, after the address lists.
  a.operating_system = "linux";
  EXPECT_TRUE(qv_signal::to_json(Request{Request::Register{a}}).ends_with(R"("relay_addrs":[],"operating_system":"linux"})"));
}

TEST(RequestJson, NumbersAndEscapes) {
  // NaN and infinity have no JSON form and must come out as null. The uptime is the largest 64-bit
  // unsigned value; written by way of a double it would round up to 18446744073709551616.
  qv_signal::HostTelemetry t{.cpu = std::numeric_limits<float>::quiet_NaN(), .memory = 0.1f, .rx_bps = 0.1,
                             .tx_bps = std::numeric_limits<double>::infinity(), .uptime_secs = 18446744073709551615u,
                             .sessions = 3};
  // 0.1f reads back at single precision from "0.1", not from 0.10000000149011612.
  EXPECT_EQ(qv_signal::to_json(Request{Request::Telemetry{t}}),
            R"({"type":"telemetry","cpu":null,"memory":0.1,"rx_bps":0.1,"tx_bps":null,)"
            R"("uptime_secs":18446744073709551615,"sessions":3})");

  EXPECT_EQ(qv_signal::to_json(Request{Request::Lookup{.name = "a\"\\\n\x01\x1f\t\b\f\r\x7f\xc3\xa9"}}),
            "{\"type\":\"lookup\",\"name\":\"a\\\"\\\\\\n\\u0001\\u001f\\t\\b\\f\\r\x7f\xc3\xa9\"}");
  // Bytes that are no UTF-8 still give a valid UTF-8 text: each becomes U+FFFD, also
  // when continuation bytes follow a byte that leads no sequence.
  const std::string fffd = "\xef\xbf\xbd";
  // The rows are a byte that never occurs in UTF-8, a lead byte beyond U+10FFFF, a stray run of
  // continuation bytes, an overlong form and a surrogate. Replacement goes byte by byte, so three
  // bad bytes give three U+FFFD and not one for the whole sequence.
  const std::pair<std::string, std::string> invalid[] = {
      {"\xff", fffd},
      {"\xf5\x80\x80", fffd + fffd + fffd},
      {"\xff\xbf\xbf\xbf", fffd + fffd + fffd + fffd},
      {"\xc0\x80", fffd + fffd},
      {"\xed\xa0\x80", fffd + fffd + fffd},
  };
  for (const auto& [name, written] : invalid)
    EXPECT_EQ(qv_signal::to_json(Request{Request::Lookup{.name = name}}),
              "{\"type\":\"lookup\",\"name\":\"" + written + "\"}")
        << testing::PrintToString(name);
}

// One text and whether it must decode; the reason for a refusal is left to the ErrorTexts test.
struct DecodeCase {
  const char* what;
  std::string text;
  bool ok;
};

// googletest finds this overload through the parameter's namespace, so it must stay beside
// DecodeCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.what; }

class Decode : public testing::TestWithParam<DecodeCase> {};

// On a mismatch the message shows the text and what became of it, either the decoded value or the
// error.
TEST_P(Decode, AcceptsOrRefuses) {
  auto r = qv_signal::decode_response(GetParam().text);
  EXPECT_EQ(r.has_value(), GetParam().ok) << GetParam().text << " -> "
                                          << (r ? qv_signal::debug_text(*r) : r.error().to_string());
}

// Rows differ by one property. Null is refused for required members and for those with a default,
// but accepted for the optional `punch_ttl_ms`. Integers must be written plainly and fit 32 bits:
// 4294967296 is one too many, and 1e3 fails although it equals 1000. Whitespace may surround the
// object, but no second object may follow. In the last row "Hosts" is not the known type "hosts",
// so its numeric `hosts` member is never checked. The width rows take a position from one
// host_obj() and use it in another, which works because both strings are equal.
INSTANTIATE_TEST_SUITE_P(
    Table, Decode,
    testing::Values(
        DecodeCase{"type last", R"({"observed_addr":"1.2.3.4:5","type":"registered"})", true},
        DecodeCase{"no type", R"({"observed_addr":"x"})", false},
        DecodeCase{"type twice", R"({"type":"inventory_ready","type":"inventory_ready"})", false},
        DecodeCase{"numeric type", R"({"type":2})", false},
        DecodeCase{"top string", R"("hosts")", false},
        DecodeCase{"top array", R"(["hosts",[]])", false},
        DecodeCase{"top null", "null", false},
        DecodeCase{"hosts empty", R"({"type":"hosts","hosts":[]})", true},
        DecodeCase{"hosts missing", R"({"type":"hosts"})", false},
        DecodeCase{"hosts null", R"({"type":"hosts","hosts":null})", false},
        DecodeCase{"known key twice", R"({"type":"not_found","name":"a","name":"b"})", false},
        DecodeCase{"unknown key twice", R"({"type":"not_found","name":"a","x":1,"x":2})", true},
        DecodeCase{"telemetry null", R"({"type":"hosts","hosts":[)" + host_obj(R"(,"telemetry":null)") + "]}", false},
        DecodeCase{"telemetry figure null", R"({"type":"host",)" + std::string(kHost) + R"(,"telemetry":{"cpu":null}})", false},
        DecodeCase{"width 2^32", R"({"type":"hosts","hosts":[)" + host_obj().replace(host_obj().find("1920"), 4, "4294967296") + "]}", false},
        DecodeCase{"width -1", R"({"type":"hosts","hosts":[)" + host_obj().replace(host_obj().find("1920"), 4, "-1") + "]}", false},
        DecodeCase{"width 1.5", R"({"type":"hosts","hosts":[)" + host_obj().replace(host_obj().find("1920"), 4, "1.5") + "]}", false},
        DecodeCase{"width 1e3", R"({"type":"hosts","hosts":[)" + host_obj().replace(host_obj().find("1920"), 4, "1e3") + "]}", false},
        DecodeCase{"no fps", R"({"type":"host","name":"h","fingerprint":"a","media_addr":"m","width":1,"height":1,"source":"s"})", false},
        DecodeCase{"duplicate in host record", R"({"type":"hosts","hosts":[)" + host_obj(R"(,"fps":1)") + "]}", false},
        DecodeCase{"incoming without ip", R"({"type":"incoming","viewer_addr":"a"})", false},
        DecodeCase{"incoming ttl null", R"({"type":"incoming","viewer_ip":"1.1.1.1","punch_ttl_ms":null})", true},
        DecodeCase{"incoming ttl negative", R"({"type":"incoming","viewer_ip":"1.1.1.1","punch_ttl_ms":-5})", false},
        DecodeCase{"error without message", R"({"type":"error"})", false},
        DecodeCase{"error message null", R"({"type":"error","message":null})", false},
        DecodeCase{"registered flag null", R"({"type":"registered","observed_addr":"a","accepts_telemetry":null})", false},
        DecodeCase{"telemetry_every too big", R"({"type":"telemetry_every","seconds":4294967296})", false},
        DecodeCase{"candidates not strings", R"({"type":"hosts","hosts":[)" + host_obj(R"(,"candidates":[1])") + "]}", false},
        DecodeCase{"trailing space and newline", "{\"type\":\"inventory_ready\"} \n", true},
        DecodeCase{"leading whitespace", " \t\r\n{\"type\":\"inventory_ready\"}", true},
        DecodeCase{"second object", R"({"type":"inventory_ready"}{"type":"inventory_ready"})", false},
        DecodeCase{"empty", "", false},
        DecodeCase{"invalid utf-8", "{\"type\":\"error\",\"message\":\"\xc3\x28\"}", false},
        DecodeCase{"unknown members hold anything", R"({"type":"Hosts","hosts":7,"x":{"y":[null,1.5]}})", true}),
    testsupport::NameFromWhat());

// `levels` must be at least 1, since with 0 the unsigned subtraction would wrap round to a huge
// length.
std::string nested(std::size_t levels) {
  // `levels` containers in all: the response object plus levels-1 nested arrays.
  return R"({"type":"x","deep":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// The limit lies between 127 and 128 containers. The arrays sit in an unknown member of an unknown
// type, so depth is counted even in content that is skipped.
TEST(Decode, DepthLimit) {
  EXPECT_TRUE(qv_signal::decode_response(nested(127)));
  EXPECT_FALSE(qv_signal::decode_response(nested(128)));
}

// A key repeats where the record knows it (an error of that record) or where it does
// not (harmless); syntax errors name the byte.
TEST(Decode, ErrorTexts) {
  // The first record is valid and the second repeats `fps`, so the error has to come from an
  // element further on in the list.
  const std::string host_twice = R"({"type":"hosts","hosts":[)" + host_obj() + "," + host_obj(R"(,"fps":1)") + "]}";
  // The repeated `cpu` inside the unknown `x` must pass unnoticed; the error comes from the second
  // `cpu` of the telemetry record itself.
  const std::string telemetry_twice =
      R"({"type":"host",)" + std::string(kHost) + R"(,"telemetry":{"cpu":1,"x":{"cpu":1,"cpu":2},"cpu":2}})";
  // Here each repetition lies inside an unknown `x`, once in the host and once in its telemetry,
  // so the text decodes.
  const std::string unknown_nested_twice =
      R"({"type":"host",)" + std::string(kHost) + R"(,"x":{"name":1,"name":2},"telemetry":{"x":[{"cpu":1,"cpu":2}]}})";
  // Byte positions count from zero. The unclosed error message is 29 bytes long, so its end is
  // reported at byte 29. The type "future" has no known `name`, which makes the repeated one
  // harmless.
  struct Case {
    std::string text;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {"", "invalid JSON at byte 0: unexpected end of input"},
      {R"({"type":"error","message":"a")", "invalid JSON at byte 29: unexpected end of input"},
      {R"({"type":"not_found","name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"type":"future","name":"a","name":"b"})", nullptr},
      {host_twice, "duplicate field `fps`"},
      {telemetry_twice, "duplicate field `cpu`"},
      {unknown_nested_twice, nullptr},
      {nested(128), "JSON nesting too deep"},
  };
  for (const auto& c : cases) {
    auto r = qv_signal::decode_response(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << " -> " << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

TEST(Decode, VariantsAndDefaults) {
  // Type names are matched by exact case, and an unrecognised one decodes to Unknown and not to an
  // error, so new message types do not break a client.
  auto r = qv_signal::decode_response(R"({"type":"Hosts","hosts":[]})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->get<Response::Unknown>());

  r = qv_signal::decode_response(R"({"x":1,"type":"inventory_changed","y":[1]})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->get<Response::InventoryChanged>());

  // The reply omits `accepts_telemetry`, which must read as false.
  r = qv_signal::decode_response(R"({"type":"registered","observed_addr":"1.2.3.4:5"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Response{Response::Registered{"1.2.3.4:5", false}}));

  // A null address and an absent token have to compare equal to members that were never set.
  r = qv_signal::decode_response(R"({"type":"incoming","viewer_ip":"1.1.1.1","viewer_addr":null,"punch_ttl_ms":9})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Response{Response::Incoming{.viewer_ip = "1.1.1.1", .punch_ttl_ms = 9}}));

  // Telemetry may be partial: the figures that are not sent read as zero, as do the logical sizes
  // of the host.
  r = qv_signal::decode_response(R"({"type":"host",)" + std::string(kHost) + R"(,"telemetry":{"cpu":50,"sessions":2}})");
  ASSERT_TRUE(r);
  // The reference points into `r` and must not be used after `r` is assigned again below.
  const HostInfo& h = r->get<Response::Host>()->info;
  EXPECT_EQ(h.telemetry.cpu, 50.0f);
  EXPECT_EQ(h.telemetry.memory, 0.0f);
  EXPECT_EQ(h.telemetry.sessions, 2u);
  EXPECT_EQ(h.logical_width, 0u);
  EXPECT_TRUE(h.candidates.empty());

  r = qv_signal::decode_response(R"({"type":"hosts","hosts":[)" + host_obj() + "]}");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->get<Response::Hosts>()->hosts.size(), 1u);
  // A host without a telemetry object equals one whose figures are all at their defaults.
  EXPECT_EQ(r->get<Response::Hosts>()->hosts[0].telemetry, qv_signal::HostTelemetry{});
  EXPECT_EQ(r->get<Response::Hosts>()->hosts[0].telemetry_age_secs, 0u);

  const std::string bytes = R"({"type":"not_found","name":"pc"})";
  // The overload for raw bytes has to give the same result as the one for text. The span does not
  // own its bytes, so they live in a named string.
  r = qv_signal::decode_response(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Response{Response::NotFound{"pc"}});
}

// A variant without members prints its name alone, strings are quoted and escaped, and optional
// members show None or Some(...).
TEST(DebugText, NamesAndMembers) {
  EXPECT_EQ(qv_signal::debug_text(Response{Response::NotFound{"a\"b"}}), R"(NotFound { name: "a\"b" })");
  EXPECT_EQ(qv_signal::debug_text(Response{Response::InventoryReady{}}), "InventoryReady");
  EXPECT_EQ(qv_signal::debug_text(Response{Response::Incoming{.viewer_ip = "1.1.1.1", .punch_ttl_ms = 9}}),
            R"(Incoming { viewer_ip: "1.1.1.1", viewer_addr: None, punch_token: None, punch_expires_at_ms: None, punch_ttl_ms: Some(9) })");
  // Only two members are set, so the text also shows every default. Floating-point figures keep a
  // decimal, 50 printing as 50.0, while integers do not. The host record is an unnamed member of
  // its variant, hence the round brackets around it.
  HostInfo h{.name = "n", .telemetry = {.cpu = 50}};
  EXPECT_EQ(qv_signal::debug_text(Response{Response::Host{h}}),
            R"(Host(HostInfo { name: "n", fingerprint: "", media_addr: "", candidates: [], relay_addrs: [], width: 0, )"
            R"(height: 0, logical_width: 0, logical_height: 0, fps: 0, source: "", telemetry: HostTelemetry { cpu: 50.0, )"
            R"(memory: 0.0, rx_bps: 0.0, tx_bps: 0.0, uptime_secs: 0, sessions: 0 }, telemetry_age_secs: 0 }))");
}

}  // namespace
