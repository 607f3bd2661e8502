/*
 * Decodes support events from JSON text and checks the failure codes, phases, audit records and
 * attended envelopes built around them. A table drives the event parser, giving for each text
 * either the exact event expected or a refusal. The later tests walk the codes and phases by
 * index, carry a code inside an error, and compare audit JSON as exact text. Codes come in two
 * shapes throughout: plain ones are a bare string, while the two denied ones are an object holding
 * a status.
 */
#include "qv_stream/support_event.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "testsupport/test_names.hpp"

namespace {

namespace sr = qv_stream::support_runtime;
using sr::SupportEvent;
using sr::SupportFailurePhase;
using sr::SupportStartupFailure;
using Code = SupportStartupFailure::Code;

// One parser input with its outcome. An empty `want` demands a refusal, so nothing partly decoded
// may come back.
struct EventCase {
  std::string what;
  std::string text;
  std::optional<SupportEvent> want;  // none: refused
};

class EventDecoding : public testing::TestWithParam<EventCase> {};

TEST_P(EventDecoding, DecodesOrRefusesWhole) {
  const auto& c = GetParam();
  auto got = SupportEvent::parse(c.text);
  if (!c.want) {
    // The message is only built when the expectation fails, and the check on `got` keeps type()
    // from being read off an error.
    EXPECT_FALSE(got) << c.text << " decoded as " << (got ? got->type() : "");
    return;
  }
  ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
  // Compares the whole event, so a right type with a wrong id, expiry or status still fails.
  EXPECT_EQ(*got, *c.want);
}

// Wraps one alternative as a full event, so table rows can be compared with the parser's result
// directly.
SupportEvent ev(SupportEvent::Value v) { return SupportEvent{std::move(v)}; }
// The raw JSON strings in the table spell out the same digits, so a change here has to be made
// there too.
const std::string kId = "123456789012";

// Neighbouring rows mark the limits. An expiry may be 18446744073709551615, the largest u64, but
// not one more, and 1e3 is refused although its value is whole. A status may be 65535 but not
// 70000. A missing controls flag means false, while null is refused. Unknown keys are skipped, yet
// a key given twice is refused even with equal values. Stopped and failed read nothing but their
// type, so a public_id of 7 does no harm there.
INSTANTIATE_TEST_SUITE_P(
    Table, EventDecoding,
    testing::Values(
        EventCase{"identity", R"({"type":"identity","public_id":"123456789012"})", ev(SupportEvent::Identity{kId})},
        EventCase{"any public id string", R"({"type":"identity","public_id":"12-34 x"})",
                  ev(SupportEvent::Identity{"12-34 x"})},
        EventCase{"public id not a string", R"({"type":"identity","public_id":123456789012})", std::nullopt},
        EventCase{"identity without public id", R"({"type":"identity"})", std::nullopt},
        EventCase{"ready at zero", R"({"type":"ready","public_id":"123456789012","expires_at":0})",
                  ev(SupportEvent::Ready{kId, 0})},
        EventCase{"ready at the largest u64",
                  R"({"type":"ready","public_id":"123456789012","expires_at":18446744073709551615})",
                  ev(SupportEvent::Ready{kId, UINT64_MAX})},
        EventCase{"ready past u64", R"({"type":"ready","public_id":"1","expires_at":18446744073709551616})",
                  std::nullopt},
        EventCase{"ready without expiry", R"({"type":"ready","public_id":"123456789012"})", std::nullopt},
        EventCase{"negative expiry", R"({"type":"ready","public_id":"1","expires_at":-1})", std::nullopt},
        EventCase{"fractional expiry", R"({"type":"ready","public_id":"1","expires_at":1.5})", std::nullopt},
        EventCase{"exponent expiry", R"({"type":"ready","public_id":"1","expires_at":1e3})", std::nullopt},
        EventCase{"string expiry", R"({"type":"ready","public_id":"1","expires_at":"5"})", std::nullopt},
        EventCase{"null expiry", R"({"type":"ready","public_id":"1","expires_at":null})", std::nullopt},
        EventCase{"connected without controls flag", R"({"type":"connected","public_id":"123456789012"})",
                  ev(SupportEvent::Connected{kId, false})},
        EventCase{"connected with controls ready",
                  R"({"type":"connected","public_id":"123456789012","host_controls_ready":true})",
                  ev(SupportEvent::Connected{kId, true})},
        EventCase{"controls flag as 1", R"({"type":"connected","public_id":"1","host_controls_ready":1})",
                  std::nullopt},
        EventCase{"controls flag as a string",
                  R"({"type":"connected","public_id":"1","host_controls_ready":"true"})", std::nullopt},
        EventCase{"controls flag null", R"({"type":"connected","public_id":"1","host_controls_ready":null})",
                  std::nullopt},
        EventCase{"active session", R"({"type":"active_session","public_id":"123456789012"})",
                  ev(SupportEvent::ActiveSession{kId})},
        EventCase{"stopped ignores other keys", R"({"type":"stopped","public_id":7,"x":{"y":[null]}})",
                  ev(SupportEvent::Stopped{})},
        EventCase{"failed ignores other keys", R"({"type":"failed","code":"nonsense"})", ev(SupportEvent::Failed{})},
        EventCase{"unknown payload keys skipped",
                  R"({"type":"ready","extra":[1,{"a":-2.5}],"public_id":"123456789012","expires_at":9})",
                  ev(SupportEvent::Ready{kId, 9})},
        EventCase{"type after the payload", R"({"public_id":"123456789012","type":"identity"})",
                  ev(SupportEvent::Identity{kId})},
        EventCase{"type twice", R"({"type":"stopped","type":"stopped"})", std::nullopt},
        EventCase{"payload key twice", R"({"type":"identity","public_id":"1","public_id":"1"})", std::nullopt},
        EventCase{"type missing", R"({"public_id":"1"})", std::nullopt},
        EventCase{"type not a string", R"({"type":4})", std::nullopt},
        EventCase{"type capitalised", R"({"type":"Stopped"})", std::nullopt},
        EventCase{"type in capitals", R"({"type":"STOPPED"})", std::nullopt},
        EventCase{"unknown type", R"({"type":"shiny"})", std::nullopt},
        EventCase{"not an object", R"(["stopped"])", std::nullopt},
        EventCase{"white space after the value", "{\"type\":\"stopped\"} \t\r\n", ev(SupportEvent::Stopped{})},
        EventCase{"text after the value", R"({"type":"stopped"} x)", std::nullopt},
        EventCase{"startup failure", R"({"type":"startup_failed","code":"screen_capture_permission"})",
                  ev(SupportEvent::StartupFailed{Code::ScreenCapturePermission})},
        EventCase{"startup failure without code", R"({"type":"startup_failed"})", std::nullopt},
        EventCase{"denied code with status",
                  R"({"type":"startup_failed","code":{"directory_denied":{"status":429}}})",
                  ev(SupportEvent::StartupFailed{SupportStartupFailure::directory_denied(429)})},
        EventCase{"keys beside the status ignored",
                  R"({"type":"startup_failed","code":{"organization_denied":{"why":"x","status":65535}}})",
                  ev(SupportEvent::StartupFailed{SupportStartupFailure::organization_denied(65535)})},
        EventCase{"denied code as a bare string", R"({"type":"startup_failed","code":"directory_denied"})",
                  std::nullopt},
        EventCase{"status past u16", R"({"type":"startup_failed","code":{"directory_denied":{"status":70000}}})",
                  std::nullopt},
        EventCase{"status not an integer",
                  R"({"type":"startup_failed","code":{"directory_denied":{"status":"503"}}})", std::nullopt},
        EventCase{"denied code without status", R"({"type":"startup_failed","code":{"directory_denied":{}}})",
                  std::nullopt},
        EventCase{"denied code with a second name",
                  R"({"type":"startup_failed","code":{"directory_denied":{"status":1},"enrollment":{}}})",
                  std::nullopt},
        EventCase{"plain code as an object", R"({"type":"startup_failed","code":{"enrollment":{"status":1}}})",
                  std::nullopt},
        EventCase{"unknown code", R"({"type":"startup_failed","code":"Configuration"})", std::nullopt},
        EventCase{"runtime failure", R"({"type":"runtime_failed","phase":"selected_exchange","code":"host_startup"})",
                  ev(SupportEvent::RuntimeFailed{SupportFailurePhase::SelectedExchange, Code::HostStartup})},
        EventCase{"runtime failure without phase", R"({"type":"runtime_failed","code":"host_startup"})",
                  std::nullopt},
        EventCase{"unknown phase", R"({"type":"runtime_failed","phase":"Control","code":"host_startup"})",
                  std::nullopt}),
    testsupport::NameFromWhat{});

// The flag marks the events after which no more are expected by kind: the four that stop or fail
// are terminal, the four that report progress are not.
TEST(SupportEvents, KindsAndTerminalOnes) {
  const std::vector<std::pair<std::string, bool>> kinds = {
      {R"({"type":"identity","public_id":"1"})", false},
      {R"({"type":"ready","public_id":"1","expires_at":1})", false},
      {R"({"type":"connected","public_id":"1"})", false},
      {R"({"type":"active_session","public_id":"1"})", false},
      {R"({"type":"stopped"})", true},
      {R"({"type":"failed"})", true},
      {R"({"type":"startup_failed","code":"preparation"})", true},
      {R"({"type":"runtime_failed","phase":"control","code":"preparation"})", true},
  };
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    auto e = SupportEvent::parse(kinds[i].first);
    ASSERT_TRUE(e) << kinds[i].first;
    // The row's position is the expected index, so the rows must stay in the order of the event's
    // alternatives; inserting one in the middle shifts all that follow.
    EXPECT_EQ(e->index(), i);
    EXPECT_EQ(e->terminal(), kinds[i].second) << kinds[i].first;
    // The quotes make this match a whole word: without them "failed" would also be found inside
    // "startup_failed".
    EXPECT_NE(kinds[i].first.find('"' + std::string(e->type()) + '"'), std::string::npos);
  }
}

// snake_case to CamelCase: the texts users read are derived from the names.
std::string camel(std::string_view name) {
  // An underscore is dropped and raises the letter after it, so "lease_monitor" becomes
  // "LeaseMonitor".
  std::string out;
  // Starts true so that the first letter is raised as well.
  bool upper = true;
  for (char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // toupper is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast to unsigned char.
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// Walks every code by its number, so a new one is covered as soon as kCount includes it. Its text
// must follow from its name by the camel rule, and its name must be unique.
TEST(SupportFailureCodes, NamesTextsAndJsonRoundTrip) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < SupportStartupFailure::kCount; ++i) {
    SupportStartupFailure code(static_cast<Code>(i));
    // Denied codes need a status, so they are rebuilt through their factories. Index 10 is the
    // organization one and any other is taken for the directory one; a third denied code would
    // fail the index check below until it is handled here.
    if (code.denied()) code = i == 10 ? SupportStartupFailure::organization_denied(7) : SupportStartupFailure::directory_denied(7);
    EXPECT_EQ(code.index(), i);
    // insert reports false in `second` when the name is already in the set, which catches two
    // codes sharing one name.
    EXPECT_TRUE(names.insert(std::string(code.name())).second) << code.name();
    EXPECT_EQ(code.text(), camel(code.name()) + (code.denied() ? " { status: 7 }" : "")) << i;
    // Goes through printed text and back, so the written form is tested and not just the value in
    // memory.
    auto back = SupportStartupFailure::from_json(qv::json::Json::parse(code.to_json().dump()));
    ASSERT_TRUE(back) << code.name();
    EXPECT_EQ(*back, code);
  }
  // Screens pick their fixed messages by these indices.
  const std::vector<std::pair<std::size_t, std::string_view>> by_index = {
      {4, "organization_credentials"},  {5, "protected_service_unavailable"},
      {6, "protected_console_unavailable"}, {7, "protected_local_approval_unavailable"},
      {10, "organization_denied"},      {14, "screen_capture_permission"},
      {15, "directory_transport"},      {16, "directory_denied"},
      {17, "directory_response"}};
  // The denied codes at 10 and 16 are made here without a status, which is enough because only the
  // name is read.
  for (auto [index, name] : by_index) EXPECT_EQ(SupportStartupFailure(static_cast<Code>(index)).name(), name);

  EXPECT_EQ(SupportStartupFailure::directory_denied(503).text(), "DirectoryDenied { status: 503 }");
  // A status of 0 is printed like any other, not treated as absent.
  EXPECT_EQ(SupportStartupFailure::organization_denied(0).text(), "OrganizationDenied { status: 0 }");
  EXPECT_EQ(SupportStartupFailure(Code::ScreenCapturePermission).text(), "ScreenCapturePermission");
  // The two JSON shapes side by side: a denied code is an object keyed by its name, a plain one
  // just the quoted name.
  EXPECT_EQ(SupportStartupFailure::directory_denied(503).to_json().dump(), R"({"directory_denied":{"status":503}})");
  EXPECT_EQ(SupportStartupFailure(Code::Enrollment).to_json().dump(), R"("enrollment")");

  // Phases follow the same rules as plain codes: the text derives from the name, and the JSON
  // reads back to the same phase.
  for (std::size_t i = 0; i < sr::kSupportFailurePhaseCount; ++i) {
    const auto phase = static_cast<SupportFailurePhase>(i);
    EXPECT_EQ(sr::text(phase), camel(sr::name(phase)));
    auto back = sr::phase_from_json(qv::json::Json::parse(sr::to_json(phase).dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, phase);
  }
  // The loop only compares names with texts derived from them, so one name is pinned here as a
  // literal.
  EXPECT_EQ(sr::name(SupportFailurePhase::LeaseMonitor), "lease_monitor");
}

TEST(SupportFailureCodes, TravelInsideErrors) {
  const qv::Error plain("connection refused");
  // An error that was never tagged yields no code, rather than some default one.
  EXPECT_FALSE(sr::startup_failure_of(plain));

  // Context is added after the code, so the lookup below has to find the code beneath an outer
  // layer.
  const qv::Error tagged =
      sr::with_startup_failure(plain, SupportStartupFailure::directory_denied(503)).context("enroll support host");
  const auto code = sr::startup_failure_of(tagged);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, SupportStartupFailure::directory_denied(503));
  // Reads from the outside in: the context, then the code's text, then the original message.
  EXPECT_EQ(tagged.to_string(), "enroll support host: DirectoryDenied { status: 503 }: connection refused");
}

TEST(SupportFailureCodes, AuditForms) {
  using K = sr::FailureAuditCode::Kind;
  // The status sits in different places: beside the kind for organization_denied, but inside the
  // nested code for category. Kinds without a status leave the key out instead of writing 0.
  const std::vector<std::pair<sr::FailureAuditCode, std::string>> cases = {
      {{.kind = K::LeaseExpired}, R"({"kind":"lease_expired"})"},
      {{.kind = K::NetworkConnect}, R"({"kind":"network_connect"})"},
      {{.kind = K::Other}, R"({"kind":"other"})"},
      {{.kind = K::OrganizationDenied, .status = 403}, R"({"kind":"organization_denied","status":403})"},
      {{.kind = K::Category, .category = SupportStartupFailure::organization_denied(403)},
       R"({"kind":"category","code":{"organization_denied":{"status":403}}})"},
      {{.kind = K::Category, .category = Code::HostStartup}, R"({"kind":"category","code":"host_startup"})"},
  };
  // Compared as exact text, so key order and the absence of spaces are part of the expected form.
  for (const auto& [code, want] : cases) EXPECT_EQ(qv::json::dump_compact(code.to_json()), want);
}

TEST(SupportFailureCodes, TerminalAuditForms) {
  using T = sr::ViewerTerminalAudit;
  // These records name their variant under "kind", where the events themselves use "type". A
  // startup failure adds its code; a runtime failure puts the phase before the code.
  const std::vector<std::pair<T, std::string>> cases = {
      {{T::Stopped{}}, R"({"kind":"stopped"})"},
      {{T::Failed{}}, R"({"kind":"failed"})"},
      {{T::StartupFailed{SupportStartupFailure::directory_denied(429)}},
       R"({"kind":"startup_failed","code":{"directory_denied":{"status":429}}})"},
      {{T::RuntimeFailed{SupportFailurePhase::Renewal, Code::Preparation}},
       R"({"kind":"runtime_failed","phase":"renewal","code":"preparation"})"},
  };
  for (const auto& [audit, want] : cases) EXPECT_EQ(qv::json::dump_compact(audit.to_json()), want);
}

TEST(AttendedEnvelopes, ExactlyGenerationAndEvent) {
  // Puts the event ahead of the generation and a space after the object: neither key order nor
  // trailing white space matters. The generation is the largest u64 and must arrive unrounded.
  auto ok = sr::AttendedEvent::parse(
      R"({"event":{"type":"runtime_failed","phase":"control","code":"preparation"},"generation":18446744073709551615} )");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->generation, UINT64_MAX);
  EXPECT_EQ(ok->event, ev(SupportEvent::RuntimeFailed{SupportFailurePhase::Control, Code::Preparation}));
  // The envelope is terminal because the runtime failure inside it is.
  EXPECT_TRUE(ok->terminal());
  EXPECT_EQ(sr::AttendedEvent::stopped(3).event, ev(SupportEvent::Stopped{}));

  // Stricter than the events inside: an unknown key in the envelope is refused, not skipped. 1.0
  // is refused although it equals a whole number, and a ready event without its expiry brings down
  // the whole envelope.
  for (const char* bad : {
           R"({"generation":7,"event":{"type":"stopped"},"x":1})",  // an extra key
           R"({"event":{"type":"stopped"}})",                       // no generation
           R"({"generation":7})",                                   // no event
           R"({"generation":-1,"event":{"type":"stopped"}})",
           R"({"generation":1.0,"event":{"type":"stopped"}})",
           R"({"generation":1,"generation":1,"event":{"type":"stopped"}})",
           R"({"generation":1,"event":{"type":"ready","public_id":"1"}})",  // the event itself is invalid
           R"({"generation":1,"event":"stopped"})",
           R"([1,{"type":"stopped"}])",
       })
    EXPECT_FALSE(sr::AttendedEvent::parse(bad)) << bad;
}

}  // namespace
