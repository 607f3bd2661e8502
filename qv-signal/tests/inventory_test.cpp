/*
 * Checks how inventory event streams are addressed, decoded and classified. Table tests call the
 * pure functions directly: they build the event URL, parse text messages, and turn handshake
 * statuses, hosted reads and QUIC reads into an event or a failure. The QUIC tests then open a
 * stream against a scripted local directory and read it with recv. There, a result has two layers:
 * the outer one fails when the wait itself fails, while the inner Outcome holds the event or the
 * reason the stream gave none.
 */
#include "qv_signal/inventory.hpp"

#include <gtest/gtest.h>

#include "qv_net/verifier.hpp"
#include "qv_signal/wss.hpp"
#include "testsupport/eventually.hpp"
#include "testsupport/quic_directory.hpp"

namespace {

using namespace std::chrono_literals;
using qv_signal::Response;
using qv_signal::inventory::HostedRead;
using qv_signal::inventory::InventoryEvent;
using qv_signal::inventory::InventoryFailure;
using qv_signal::inventory::Outcome;
using qv_signal::transport::Deadline;
using testsupport::QuicDirectory;
using testsupport::QuicStep;

TEST(InventoryEndpoint, Table) {
  const std::string personal(qv_signal::inventory::kPersonalEventsPath);
  const std::string team(qv_signal::inventory::kTeamEventsPath);
  const struct {
    std::string directory, path, result;
  } cases[] = {
      {"https://dir.test/any/path", team, "wss://dir.test/v2/viewer/events"},
      {"http://dir.test:8080/x/", personal, "ws://dir.test:8080/v1/inventory/events"},
      {"wss://DIR.Test", personal, "wss://dir.test/v1/inventory/events"},
      {"https://dir.test:443/", personal, "wss://dir.test/v1/inventory/events"},
      {"ws://[::1]:9/", personal, "ws://[::1]:9/v1/inventory/events"},
      {"wss://127.1:9", personal, "wss://127.0.0.1:9/v1/inventory/events"},
      {"https://dir.test/?q=1", personal, "invalid inventory authority"},
      {"https://dir.test/?", personal, "invalid inventory authority"},
      {"https://user@dir.test/", personal, "invalid inventory authority"},
      {"https://:secret@dir.test/", personal, "invalid inventory authority"},
      {"https://dir.test/#f", personal, "invalid inventory authority"},
      {"ftp://dir.test/", personal, "inventory events require WebSocket transport"},
      // The authority is judged before the scheme.
      {"ftp://dir.test?q", personal, "invalid inventory authority"},
      {"ftp://user@dir.test/", personal, "invalid inventory authority"},
      {"wss://bücher.example/x", personal, "wss://xn--bcher-kva.example/v1/inventory/events"},
      {"wss://dir.test%00.evil.test", personal, "invalid host name in the URL"},
      {"https://dir.test:0", personal, "invalid port number"},
      {"mailto:someone", personal, "inventory events require WebSocket transport"},
      {"127.0.0.1:4433", personal, "relative URL without a base"},
      {"https://", personal, "empty host"},
      {"https://dir.test:99999", personal, "invalid port number"},
  };
  for (const auto& c : cases) {
    auto r = qv_signal::inventory::endpoint(c.directory, c.path);
    // One column serves both results: the URL on success, the error text otherwise. A row that
    // wrongly fails therefore shows its error in the mismatch.
    EXPECT_EQ(r ? *r : r.error().to_string(), c.result) << c.directory;
  }
}

TEST(InventoryParse, Table) {
  // The JSON text is 30 bytes long, so 994 spaces bring it to exactly 1024. That size is still
  // accepted, and the row that adds one more space, 1025 bytes, is refused.
  const std::string padded_changed = R"({"version":1,"type":"changed"})" + std::string(1024 - 30, ' ');
  ASSERT_EQ(padded_changed.size(), 1024u);
  // Version is judged before type: version 2 with an unknown type reports the version. Version 256
  // never gets as far as that check and fails in the JSON reader, as do extra, repeated, missing
  // and wrongly typed fields.
  const struct {
    std::string message;
    // Left empty when the message must be refused; the error column is then the one compared.
    std::optional<InventoryEvent> event;
    std::string error;  // exact, or "*" for the JSON reader's own wording
  } cases[] = {
      {"ping", InventoryEvent::Ping, ""},
      {"pong", InventoryEvent::Pong, ""},
      {"PING", std::nullopt, "*"},
      {R"({"version":1,"type":"ready"})", InventoryEvent::Ready, ""},
      {R"({"type":"changed","version":1})", InventoryEvent::Changed, ""},
      {padded_changed, InventoryEvent::Changed, ""},
      {padded_changed + " ", std::nullopt, "inventory event exceeds limit"},
      {R"({"version":2,"type":"ready"})", std::nullopt, "unsupported inventory event version"},
      {R"({"version":2,"type":"other"})", std::nullopt, "unsupported inventory event version"},
      {R"({"version":1,"type":"other"})", std::nullopt, "unsupported inventory event"},
      {R"({"version":1,"type":"changed","extra":0})", std::nullopt, "*"},
      {R"({"version":1,"type":"changed","type":"ready"})", std::nullopt, "*"},
      {R"({"version":1})", std::nullopt, "*"},
      {R"({"version":256,"type":"ready"})", std::nullopt, "*"},
      {R"({"version":"1","type":"ready"})", std::nullopt, "*"},
      {R"(["ready"])", std::nullopt, "*"},
  };
  for (const auto& c : cases) {
    auto r = qv_signal::inventory::parse(c.message);
    if (c.event) {
      // Stops before the dereference below. The streamed error text is evaluated only if the
      // assertion fails, so reading it here is fine for a parsed message.
      ASSERT_TRUE(r) << c.message << ": " << r.error().to_string();
      EXPECT_EQ(*r, *c.event) << c.message;
      continue;
    }
    ASSERT_FALSE(r) << c.message;
    const std::string text = r.error().to_string();
    // Wording from the JSON reader is not pinned, but it must differ from the parser's own three
    // messages. This catches a malformed message that is refused for the wrong reason, such as
    // version 256 being reported as unsupported.
    if (c.error == "*") {
      for (const char* own : {"inventory event exceeds limit", "unsupported inventory event version", "unsupported inventory event"})
        EXPECT_NE(text, own) << c.message;
    } else {
      EXPECT_EQ(text, c.error) << c.message;
    }
  }
}

TEST(InventoryClassify, HandshakeStatuses) {
  // The server understood the request and turned the credential down, which is kept apart from a
  // server without this endpoint and from a passing fault.
  for (unsigned s : {401u, 403u}) EXPECT_EQ(qv_signal::inventory::handshake_failure(s), InventoryFailure::Rejected) << s;
  for (unsigned s : {404u, 405u, 426u}) EXPECT_EQ(qv_signal::inventory::handshake_failure(s), InventoryFailure::Unsupported) << s;
  // Unexpected answers such as 200 and 302 count as Transient along with the server errors.
  for (unsigned s : {200u, 302u, 400u, 500u, 503u}) EXPECT_EQ(qv_signal::inventory::handshake_failure(s), InventoryFailure::Transient) << s;
}

TEST(InventoryClassify, HostedReads) {
  using K = HostedRead::Kind;
  const struct {
    HostedRead read;
    // Outcome already uses its error side for failures, so a read that should produce nothing at
    // all, here a raw frame, needs the extra optional. A ping frame reads as Pong, while the text
    // message "ping" reads as Ping. Close code 1008, a policy violation, means Rejected; code 1000
    // or no code is an ordinary Closed.
    std::optional<Outcome> want;
  } cases[] = {
      {{K::Text, R"({"version":1,"type":"changed"})", {}}, Outcome(InventoryEvent::Changed)},
      {{K::Text, "ping", {}}, Outcome(InventoryEvent::Ping)},
      {{K::Text, R"({"version":3,"type":"changed"})", {}}, std::unexpected(InventoryFailure::Unsupported)},
      {{K::Binary, "", {}}, std::unexpected(InventoryFailure::Unsupported)},
      {{K::Ping, "", {}}, Outcome(InventoryEvent::Pong)},
      {{K::Pong, "", {}}, Outcome(InventoryEvent::Pong)},
      {{K::Raw, "", {}}, std::nullopt},
      {{K::Close, "", 1008}, std::unexpected(InventoryFailure::Rejected)},
      {{K::Close, "", 1000}, Outcome(InventoryEvent::Closed)},
      {{K::Close, "", std::nullopt}, Outcome(InventoryEvent::Closed)},
      {{K::End, "", {}}, Outcome(InventoryEvent::Closed)},
      {{K::Error, "", {}}, std::unexpected(InventoryFailure::Transient)},
  };
  for (const auto& c : cases) EXPECT_EQ(qv_signal::inventory::classify(c.read), c.want) << static_cast<int>(c.read.kind);
}

// A read has three layers. An error becomes Transient, an empty optional is the end of the stream
// and becomes Closed, and a response is judged by its type, with those other than ready and
// changed giving Unsupported.
TEST(InventoryClassify, QuicReads) {
  using Read = qv::Result<std::optional<Response>>;
  const struct {
    Read read;
    Outcome want;
  } cases[] = {
      {Read(Response{Response::InventoryReady{}}), InventoryEvent::Ready},
      {Read(Response{Response::InventoryChanged{}}), InventoryEvent::Changed},
      {Read(Response{Response::Hosts{}}), std::unexpected(InventoryFailure::Unsupported)},
      {Read(Response{Response::Unknown{}}), std::unexpected(InventoryFailure::Unsupported)},
      {Read(std::optional<Response>{}), InventoryEvent::Closed},
      {Read(std::unexpected(qv::Error("stream reset by peer: code 1"))), std::unexpected(InventoryFailure::Transient)},
  };
  for (const auto& c : cases) EXPECT_EQ(qv_signal::inventory::classify(c.read), c.want);
}

TEST(InventoryClassify, SnapshotRetryable) {
  // The status travels as a typed payload under an added context line, so the classifier has to
  // look through the wrapping to find it.
  const auto refused = [](unsigned status) {
    return qv::Error("the WebSocket handshake was declined", qv_signal::wss::HandshakeRefused{status, {}})
        .context("list hosts");
  };
  EXPECT_FALSE(qv_signal::inventory::snapshot_retryable(refused(401)));
  EXPECT_FALSE(qv_signal::inventory::snapshot_retryable(refused(403)));
  EXPECT_TRUE(qv_signal::inventory::snapshot_retryable(refused(503)));
  // An error without a handshake status is retried.
  EXPECT_TRUE(qv_signal::inventory::snapshot_retryable(qv::Error::io(qv::IoKind::TimedOut, "directory lookup timed out")));
}

// The self-hosted stream: `watch` goes out on open, responses become events, and the end
// of the stream reads as Closed.
TEST(InventoryQuic, WatchAndEvents) {
  QuicDirectory dir([](const std::string& body) {
    // Any other request body gets no steps, so the events below arrive only if the opening request
    // matches this text exactly.
    if (body != R"({"type":"watch"})") return std::vector<QuicStep>{};
    return std::vector{QuicStep::frame(R"({"type":"inventory_ready"})"), QuicStep::frame(R"({"type":"inventory_changed"})"),
                       QuicStep::frame(R"({"type":"telemetry_every","seconds":5})"), QuicStep::fin()};
  });
  auto stream = qv_signal::inventory::quic(dir.address(), dir.fingerprint_hex(), Deadline::in(testsupport::kEventualLimit));
  ASSERT_TRUE(stream);
  EXPECT_TRUE((*stream)->ping(Deadline::in(testsupport::kEventualLimit)));
  // An unsupported response does not end the stream: the next recv still reaches the end and
  // reports Closed.
  const Outcome want[] = {InventoryEvent::Ready, InventoryEvent::Changed, std::unexpected(InventoryFailure::Unsupported),
                          InventoryEvent::Closed};
  for (const Outcome& w : want) {
    auto got = (*stream)->recv(Deadline::in(testsupport::kEventualLimit));
    // The outer result succeeds even for the Unsupported entry, because the failure sits inside
    // the Outcome.
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, w);
  }
  // The ping above succeeded, yet watch is the single recorded request, so ping does not send one
  // of its own.
  EXPECT_EQ(dir.requests(), std::vector<std::string>{R"({"type":"watch"})"});
}

TEST(InventoryQuic, AQuietStreamOnlyEndsTheWait) {
  // No fin step follows the frame, so the stream stays open and the second recv has nothing to
  // read.
  QuicDirectory dir([](const std::string&) { return std::vector{QuicStep::frame(R"({"type":"inventory_ready"})")}; });
  auto stream = qv_signal::inventory::quic(dir.address(), dir.fingerprint_hex(), Deadline::in(testsupport::kEventualLimit));
  ASSERT_TRUE(stream);
  auto ready = (*stream)->recv(Deadline::in(testsupport::kEventualLimit));
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, Outcome(InventoryEvent::Ready));
  // A short deadline, since this wait is meant to run out in full.
  auto quiet = (*stream)->recv(Deadline::in(100ms));
  ASSERT_FALSE(quiet);
  // The timeout appears in the outer result, not as Closed or Transient, so a caller can tell a
  // quiet stream from a finished one.
  EXPECT_EQ(quiet.error().kind(), qv::IoKind::TimedOut);
}

// Each is retried; a certificate that is not the pinned one is told apart by its error.
TEST(InventoryQuic, OpenFailuresAreTransient) {
  QuicDirectory dir(nullptr);
  qv::Error why;
  // The pin does not match the directory's certificate. The enum says no more than Transient, so
  // the optional last argument receives the detailed error.
  EXPECT_EQ(qv_signal::inventory::quic(dir.address(), std::string(64, '0'), Deadline::in(testsupport::kEventualLimit), &why).error(),
            InventoryFailure::Transient);
  EXPECT_EQ(why.cause(), qv_net::kFingerprintMismatch);
  EXPECT_EQ(qv_signal::inventory::quic("dir.test:1", dir.fingerprint_hex(), Deadline::in(5s), &why).error(),
            InventoryFailure::Transient);
  // The same variable is reused on purpose: had the second open left it untouched, it would still
  // hold the mismatch from the first and fail here.
  EXPECT_NE(why.cause(), qv_net::kFingerprintMismatch);
}

}  // namespace
