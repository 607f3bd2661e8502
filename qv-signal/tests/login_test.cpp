/*
 * Checks the sign-in helpers as plain functions from text to text or a decoded record, with no
 * directory running. An input address, reply or code goes in, and the result is compared with an
 * expected value or an exact error message, so a reworded message fails here too. Most tests are
 * tables, and login_outcome lets a success and an error share one expected column. The two origin
 * tests belong together: one rewrites an address by its text, the other reads it as a URL, and the
 * Google gate is checked against the hosted origins.
 */
#include "qv_signal/login.hpp"

#include <gtest/gtest.h>

#include "qv_net/origins.hpp"
#include "qv_signal/login_account.hpp"
#include "qv_signal/login_native.hpp"

namespace login = qv_signal::login;

namespace {

// Folds a Result into one comparable string: an error gains the prefix "error: ", a string value
// comes back unchanged, and a value of another type becomes "ok".
template <class T>
std::string login_outcome(const qv::Result<T>& r) {
  if (!r) return "error: " + r.error().to_string();
  // The choice is made at compile time because `return *r` would not compile for a value that does
  // not convert to a string.
  if constexpr (std::is_same_v<T, std::string>) return *r;
  else return "ok";
}

TEST(AccountOrigins, ApiBase) {
  const std::string self_hosted =
      " is a self-hosted directory; signing in applies to the hosted one (an address beginning wss://)";
  struct Case {
    const char* directory;
    std::string want;
  } cases[] = {
      {"wss://quorvel.example:8443/v1/registry", "https://quorvel.example:8443"},
      {"https://quorvel.example/", "https://quorvel.example"},
      {"ws://127.0.0.1:9000/x/y", "http://127.0.0.1:9000"},
      {"http://h///", "http://h"},
      {"wss://user@h?q", "https://user@h?q"},  // nothing else is tested
      {"wss://", "https://"},
      {"WSS://quorvel.example", "error: WSS://quorvel.example" + self_hosted},
      {"127.0.0.1:4433", "error: 127.0.0.1:4433" + self_hosted},
      {" wss://h", "error:  wss://h" + self_hosted},
  };
  for (const auto& c : cases) EXPECT_EQ(login_outcome(login::api_base(c.directory)), c.want) << c.directory;
}

TEST(AccountOrigins, TrustedWebOrigin) {
  struct Case {
    const char* directory;
    const char* want;
  } cases[] = {
      {"wss://quorvel.example:443/v1/registry", "https://quorvel.example"},
      {"wss://quorvel.example:8443/v1/registry", "https://quorvel.example:8443"},
      {"ws://Quorvel.EXAMPLE:80", "http://quorvel.example"},
      {"https://h:80/", "https://h:80"},
      {"http://h:443", "http://h:443"},
      {"wss://[::1]:9443/v1", "https://[::1]:9443"},
      {"wss://[0:0:0:0:0:0:0:1]", "https://[::1]"},
      {"wss://h?", "error: the directory URL must not contain a query or fragment"},
      {"wss://h/#", "error: the directory URL must not contain a query or fragment"},
      {"wss://user@h", "error: the directory URL must not contain user information"},
      {"wss://:pw@h", "error: the directory URL must not contain user information"},
      {"ftp://h", "error: the directory URL does not use HTTP or WebSocket transport"},
      {"wss://", "error: the directory URL has no host"},
      // International names in their ASCII form, as a browser reads them.
      {"wss://bücher.example/v1", "https://xn--bcher-kva.example"},
      {"wss://BÜCHER.example:443", "https://xn--bcher-kva.example"},
      {"wss://b%C3%BCcher.example", "https://xn--bcher-kva.example"},
      {"https://bücher.example:8443?", "error: the directory URL must not contain a query or fragment"},
      {"wss://user@bücher.example", "error: the directory URL must not contain user information"},
      {"WSS://h", "https://h"},
      // The scheme is judged before the host.
      {"foo://", "error: the directory URL does not use HTTP or WebSocket transport"},
  };
  for (const auto& c : cases) EXPECT_EQ(login_outcome(login::trusted_web_origin(c.directory)), c.want) << c.directory;
  // An address that is no URL at all fails with the parser's own text.
  EXPECT_FALSE(login::trusted_web_origin("quorvel.example:443"));
  // Without a scheme there is nothing to resolve the address against, so it is an error and not a
  // relative reference.
  EXPECT_FALSE(login::trusted_web_origin("//quorvel.example"));
  // A name no browser would map (a joiner between two letters) is refused, not passed on.
  EXPECT_FALSE(login::trusted_web_origin("wss://a\u200Db.example"));
  // The escape %2F decodes to a slash, which no host may contain, while the escaped "ü" in the
  // table decodes to a letter and is accepted.
  EXPECT_FALSE(login::trusted_web_origin("wss://a%2Fb.example"));
}

TEST(AccountOrigins, HostedOnlyGate) {
  const std::string web(qv_net::kHostedWebOrigin.substr(8));  // host without "https://"
  const std::string account(qv_net::kHostedAccountOrigin.substr(8));
  struct Case {
    std::string directory;
    bool passes;
  } cases[] = {
      {"wss://" + web + "/v1/registry", true},
      {"https://" + account, true},
      {"wss://" + web + ":443", true},
      {"wss://" + web + ":8443", false},
      {"ws://" + web, false},
      {"http://" + account, false},
      {"wss://sub." + web, false},
      {"wss://directory.corp.example", false},
  };
  for (const auto& c : cases) {
    // The gate compares whole origins. An explicit :443 on wss passes because it is the default
    // port and disappears, whereas :8443, a plain ws or http scheme, or a subdomain each makes a
    // different origin.
    auto gate = login::validate_native_google_directory(c.directory);
    EXPECT_EQ(gate.has_value(), c.passes) << c.directory;
    if (!gate) {
      EXPECT_EQ(gate.error().to_string(), "Google sign-in requires the production Quorvel directory");
    }
  }
  // An address that is no URL keeps the origin rule's own message.
  EXPECT_EQ(login::validate_native_google_directory("wss://" + web + "?x").error().to_string(),
            "the directory URL must not contain a query or fragment");
}

// A code is exactly six ASCII digits. The last two rows hold six full-width and six Arabic-Indic
// digits, which take 18 and 12 bytes, so neither a Unicode digit test nor a count of characters
// may replace the rule.
TEST(NativeSignIn, CodeRuleAndVerifyBody) {
  struct Case {
    const char* code;
    bool valid;
  } cases[] = {{"012345", true},  {"01234", false},  {"0123456", false}, {" 12345", false},
               {"1234a5", false}, {"", false},       {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96", false},
               {"١٢٣٤٥٦", false}};
  for (const auto& c : cases) EXPECT_EQ(login::native_email_code_valid(c.code), c.valid) << c.code;
  // The quote inside the token must come out escaped, and the flag adds the "intent" member; with
  // false the member is left out altogether, not written as null.
  EXPECT_EQ(login::native_email_verify_body("ch\"x", "123456", true).view(),
            R"({"challenge_token":"ch\"x","code":"123456","intent":"guest"})");
  EXPECT_EQ(login::native_email_verify_body("ch", "123456", false).view(), R"({"challenge_token":"ch","code":"123456"})");
}

// Two checks with separate messages: the address up to and including "ticket=" must match the
// hosted account origin and path, then the ticket must be 64 hex digits of either case. Tickets of
// 65 and 63 digits and one ending in "g" fail the second check; the last row lacks the "=" and so
// already fails the first.
TEST(NativeSignIn, GoogleLaunchAddress) {
  const std::string prefix = std::string(qv_net::kHostedAccountOrigin) + "/v1/auth/native/google/launch?ticket=";
  const std::string ticket(64, 'a');
  struct Case {
    std::string url;
    const char* want;
  } cases[] = {
      {prefix + ticket, "ok"},
      {prefix + std::string(32, 'F') + std::string(32, '0'), "ok"},
      {prefix + ticket + "0", "error: invalid Google sign-in launch ticket"},
      {prefix + ticket.substr(1), "error: invalid Google sign-in launch ticket"},
      {prefix + std::string(63, 'a') + "g", "error: invalid Google sign-in launch ticket"},
      {"https://evil.example/v1/auth/native/google/launch?ticket=" + ticket, "error: invalid Google sign-in launch URL"},
      {std::string(qv_net::kHostedAccountOrigin) + "/v1/other?ticket=" + ticket,
       "error: invalid Google sign-in launch URL"},
      {prefix.substr(0, prefix.size() - 1), "error: invalid Google sign-in launch URL"},
  };
  for (const auto& c : cases) EXPECT_EQ(login_outcome(login::validate_native_google_launch_url(c.url)), c.want) << c.url;
}

// Decoding and judging are separate steps. A null or absent device and a blank token still decode,
// so that validate_issued_kind can name the exact problem.
TEST(DeviceCodes, IssuedKindChecks) {
  auto issued = [](const char* text) { return login::IssuedDevice::from_json(text); };
  const char* host_device = R"("device":{"id":"d","org_id":"o","name":"n","kind":"host"})";
  struct Case {
    std::string reply;
    login::CredentialKind expected;
    const char* want;
  } cases[] = {
      {std::string(R"({"token":"t",)") + host_device + "}", login::CredentialKind::Host, "ok"},
      {std::string(R"({"token":"t",)") + host_device + "}", login::CredentialKind::Viewer,
       "error: the directory issued a host credential for a viewer sign-in"},
      {R"({"token":"t","device":null})", login::CredentialKind::Viewer,
       "error: the directory did not identify the issued device"},
      {R"({"token":"t"})", login::CredentialKind::Viewer, "error: the directory did not identify the issued device"},
      {std::string(R"({"token":" \n",)") + host_device + "}", login::CredentialKind::Host,
       "error: the issued credential is empty"},
  };
  for (const auto& c : cases) {
    auto r = issued(c.reply.c_str());
    // Decoding has to succeed even in rows that expect an error, since that error must come from
    // the validation below.
    ASSERT_TRUE(r) << c.reply << ": " << r.error().to_string();
    EXPECT_EQ(login_outcome(login::validate_issued_kind(*r, c.expected)), c.want) << c.reply;
  }
  // These replies fail in decoding itself: no token, a token that is a number, a device without
  // its other members, and a kind that is not known.
  for (const char* bad : {R"({"device":null})", R"({"token":1})", R"({"token":"t","device":{"id":"d"}})",
                          R"({"token":"t","device":{"id":"d","org_id":"o","name":"n","kind":"admin"}})"})
    EXPECT_FALSE(issued(bad)) << bad;
}

TEST(AccountRecords, ProfileDecoding) {
  // Entitlements without `host_limit` and `member_unlimited`, which the cases below append.
  // `over_limit` stands last so that it can be cut off later.
  const std::string ent_base =
      R"("plan":"team","access_mode":"beta","member_limit":5,"hosts_used":1,"members_used":2,"pending_invites":0,"over_limit":false)";
  // The extra text is spliced in behind the last member, so it has to begin with its own comma.
  auto profile = [&](const std::string& extra) {
    return login::AccountProfile::from_json(R"({"signed_in":true,"email":"a@b","role":"user")" + extra + "}");
  };
  // Absent, null and an empty list of registered hosts stay apart.
  EXPECT_FALSE(profile("")->registered_hosts.has_value());
  EXPECT_FALSE(profile(R"(,"registered_hosts":null)")->registered_hosts.has_value());
  EXPECT_TRUE(profile(R"(,"registered_hosts":[])")->registered_hosts->empty());
  EXPECT_TRUE(profile("")->teams.empty());
  // An absent list of teams reads as empty, but an explicit null is malformed, unlike
  // `registered_hosts`, where null means no list.
  EXPECT_FALSE(profile(R"(,"teams":null)"));
  // Three states of the host limit.
  using S = login::HostLimit::State;
  // Absent means unknown and null means no cap, so the two must not be merged. A negative number
  // is malformed, and so is 5.0, although its value is whole.
  struct Limit {
    std::string member;
    std::optional<login::HostLimit> want;  // none: malformed
  } limits[] = {{"", login::HostLimit{S::Unknown, 0}},
                {R"(,"host_limit":null)", login::HostLimit{S::NoCap, 0}},
                {R"(,"host_limit":5)", login::HostLimit{S::Limited, 5}},
                {R"(,"host_limit":-1)", std::nullopt},
                {R"(,"host_limit":5.0)", std::nullopt}};
  for (const auto& l : limits) {
    auto p = profile(R"(,"entitlements":{)" + ent_base + l.member + "}");
    ASSERT_EQ(p.has_value(), l.want.has_value()) << l.member;
    if (p) {
      EXPECT_EQ(p->entitlements->host_limit, *l.want) << l.member;
    }
  }
  // The flag defaults to false when absent, yet null is refused, as is a record without
  // `over_limit` just below.
  EXPECT_FALSE(profile(R"(,"entitlements":{)" + ent_base + R"(})")->entitlements->member_unlimited);
  EXPECT_FALSE(profile(R"(,"entitlements":{)" + ent_base + R"(,"member_unlimited":null})"));
  // Cutting from the comma before the last member leaves valid JSON, so the refusal comes from the
  // absent member and not from broken syntax.
  std::string no_over = ent_base.substr(0, ent_base.find(R"(,"over_limit")"));
  EXPECT_FALSE(profile(R"(,"entitlements":{)" + no_over + "}"));
  // Null entitlements are none; any other value that is not an object is malformed, not skipped.
  EXPECT_FALSE(profile(R"(,"entitlements":null)")->entitlements.has_value());
  for (const char* wrong : {R"(,"entitlements":"team")", R"(,"entitlements":[])", R"(,"entitlements":false)"}) {
    auto p = profile(wrong);
    ASSERT_FALSE(p) << wrong;
    EXPECT_EQ(p.error().to_string(), "invalid type for `entitlements`") << wrong;
  }
  // Unknown members anywhere are ignored; repeated ones are not.
  auto full = profile(R"(,"x":{"y":[1]},"teams":[{"id":"w","name":"Co","role":"owner","z":1}],)"
                      R"("registered_hosts":[{"id":"h","name":"Mac","permitted":true,"online":null,"q":2,"last_seen_at":-5}])");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->teams.at(0).role, "owner");
  EXPECT_EQ(full->registered_hosts->at(0).last_seen_at, -5);
  EXPECT_FALSE(full->registered_hosts->at(0).online.has_value());
  // The base text already holds an email, so this one repeats a known member.
  EXPECT_FALSE(profile(R"(,"email":"c@d")"));
  EXPECT_FALSE(login::AccountProfile::from_json(R"({"signed_in":false})"));
}

TEST(HttpText, StatusTextAndShortenedBodies) {
  EXPECT_EQ(qv_signal::http::status_text(502), "502 Bad Gateway");
  EXPECT_EQ(qv_signal::http::status_text(409), "409 Conflict");
  EXPECT_EQ(qv_signal::http::status_text(599), "599 <unknown status code>");
  EXPECT_EQ(qv_signal::http::shorten_body("short"), "short");
  // The literal is split because a hex escape takes every hex digit that follows: "\x01c" would be
  // one escape. The newline and the control byte each turn into a space, and the invalid byte into
  // U+FFFD.
  EXPECT_EQ(qv_signal::http::shorten_body("a\nb\x01" "c\xff"), "a b c\xEF\xBF\xBD");
  // The "é" occupies bytes 299 and 300, so a cut at 300 bytes would split it; the result keeps 299
  // bytes and adds the ellipsis.
  const std::string long_body = std::string(299, 'x') + "\xC3\xA9" + std::string(100, 'y');
  // Cut before the two-byte character that would cross the limit, never inside it.
  EXPECT_EQ(qv_signal::http::shorten_body(long_body), std::string(299, 'x') + "…");
}

}  // namespace
