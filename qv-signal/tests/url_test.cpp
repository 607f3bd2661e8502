/*
 * Checks the URL reader: which texts it refuses and with what fault, the one normal form it gives
 * the rest, and the parts and new addresses taken from a result. The two large tables pass through
 * a helper that folds success and failure into a single string, so a row needs just the text and
 * the expected outcome. The second table turns on browser-style host reading, which the first
 * leaves off. The remaining tests look at a parsed value's fields and at the scheme reader, which
 * also answers for text that is no full URL.
 */
#include "qv_signal/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace url = qv_signal::url;

namespace {

using namespace std::string_view_literals;

// What a reading gives, as one line: the normal form, or the fault.
std::string outcome(std::string_view text, url::Options options = {}) {
  auto r = url::Url::parse(text, options);
  if (r) return r->text();
  switch (url::fault_of(r.error())) {
    case url::Fault::Malformed:
      return "malformed";
    case url::Fault::NoHost:
      return "no host";
    case url::Fault::BadPort:
      return "bad port";
    case url::Fault::BadHost:
      return "bad host";
  }
  // Reached just for a fault value outside the four cases; it matches no expected text, so such a
  // row fails.
  return "?";
}

TEST(UrlReader, AcceptsAndRefusesByRule) {
  struct Case {
    const char* rule;
    // A string_view, so a row written with the sv suffix keeps what follows a NUL; one built from
    // a plain literal would end there and the refusal would go untested.
    std::string_view text;
    const char* want;
  } cases[] = {
      {"scheme and host lower-cased", "HTTPS://Quorvel.EXAMPLE/V1", "https://quorvel.example/V1"},
      {"any scheme", "foo://h/x", "foo://h/x"},
      {"no scheme", "quorvel.example:443", "malformed"},
      {"no scheme, authority only", "//quorvel.example", "malformed"},
      {"a scheme only libcurl reads", "..s://b%C3x.example/", "malformed"},
      {"no host", "https://", "no host"},
      {"the default port dropped", "https://h:443", "https://h/"},
      {"wss shares https's default", "wss://h:443/v1", "wss://h/v1"},
      {"ws shares http's default", "ws://h:80", "ws://h/"},
      {"another scheme's default kept", "http://h:443", "http://h:443/"},
      {"the highest port", "https://h:65535", "https://h:65535/"},
      {"a port too high", "https://h:65536", "bad port"},
      {"a port that is no number", "https://h:x1", "bad port"},
      {"userinfo kept", "https://u:p@h", "https://u:p@h/"},
      {"IPv6 literal written short", "wss://[0:0:0:0:0:0:0:1]:9443", "wss://[::1]:9443/"},
      {"IPv6 literal unclosed", "https://[::1", "malformed"},
      {"trailing dot kept", "https://h.example./", "https://h.example./"},
      {"escapes in the path kept", "https://h/a%20b", "https://h/a%20b"},
      {"query and fragment", "https://h/p?q=1#f", "https://h/p?q=1#f"},
      {"a port of 0", "https://h:0/", "bad port"},
      // Path, query and fragment escaped as a browser escapes them.
      {"a space", "https://h/a b", "https://h/a%20b"},
      {"letters, quotes and angle brackets", "https://h/\"<é>\"?q=<'é'>#<`é`>",
       "https://h/%22%3C%C3%A9%3E%22?q=%3C%27%C3%A9%27%3E#%3C%60%C3%A9%60%3E"},
      // The text read is the whole text, and the host the one libcurl connects to.
      {"a NUL", "wss://evil.example\0@good.example/v1/registry"sv, "malformed"},
      {"a control character", "https://h/a\tb", "malformed"},
      {"a DEL", "https://h\x7F/", "malformed"},
      {"a backslash before the query", "https://good.example\\@evil.example/", "malformed"},
      {"a backslash in the query kept", "https://h/?a\\b", "https://h/?a\\b"},
      {"escapes decoded before an address is read", "http://%31%32%37.1/", "http://127.0.0.1/"},
      {"an escaped hexadecimal address", "http://%30x7f.1/", "http://127.0.0.1/"},
      {"an escape decoding to an escape", "http://a%2541/", "bad host"},
      {"a lone percent sign", "http://a%zz/", "bad host"},
      {"an escaped NUL in the host", "https://quorvel.example%00.evil.example/", "bad host"},
      {"a host that is no UTF-8", "ftp://ex\xFFmple/", "bad host"},
      {"an escaped host that is no UTF-8", "ftp://ex%FFmple/", "bad host"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.rule << ": " << c.text;
}

// With browser_host set, a web host is unescaped, folded to lower case and turned into its ASCII
// form: b%C3%BCcher.example reads as bücher.example and ends as xn--bcher-kva.example. A name that
// fails to map is refused, while an ftp host stays as written.
TEST(UrlReader, ReadsHostsAsABrowserWhenAsked) {
  struct Case {
    const char* rule;
    std::string_view text;
    const char* want;
  } cases[] = {
      {"an international name", "wss://bücher.example/v1", "wss://xn--bcher-kva.example/v1"},
      {"upper case folded first", "https://BÜCHER.example:8443", "https://xn--bcher-kva.example:8443/"},
      {"escapes decoded first", "wss://b%C3%BCcher.example", "wss://xn--bcher-kva.example/"},
      {"the userinfo left alone", "wss://us%C3%BCr@bücher.example", "wss://us%C3%BCr@xn--bcher-kva.example/"},
      {"an ASCII name unchanged", "https://Quorvel.example", "https://quorvel.example/"},
      {"an IPv6 literal unchanged", "https://[::1]:9", "https://[::1]:9/"},
      {"a joiner no browser maps", "wss://a\u200Db.example", "bad host"},
      {"an escape decoding to a slash", "wss://a%2Fb.example", "bad host"},
      {"an escape that is no UTF-8", "wss://a%FFb.example", "bad host"},
      {"only the web schemes mapped", "ftp://bücher.example", "ftp://bücher.example/"},
      {"an escaped address", "wss://127.0.0.%31:9", "wss://127.0.0.1:9/"},
      {"an escaped NUL cuts no name short", "wss://quorvel.example%00.evil.example", "bad host"},
      {"a backslash ends no host", "wss://good.example\\@ex\xFFmple.com/", "malformed"},
      {"a NUL ends no text", "wss://ex\xFFmple\0@good.example/v1/registry"sv, "malformed"},
      // A soft hyphen maps to nothing: what follows the empty host would be read as one.
      {"a name that maps to nothing", "wss://\u00AD/evil.example/v1/registry", "malformed"},
      {"an escaped name that maps to nothing", "https://%C2%AD/evil.example", "malformed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(c.text, {.browser_host = true}), c.want) << c.rule << ": " << c.text;
}

TEST(UrlReader, PartsAndAddressesBuiltFromThem) {
  const auto u = url::Url::parse("https://u:p@[::1]:8443/base?q#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->user, "u");
  EXPECT_EQ(u->password, "p");
  EXPECT_EQ(u->host, "[::1]");
  // The field keeps the brackets a URL needs; host_name drops them, leaving the bare address.
  EXPECT_EQ(u->host_name(), "::1");
  EXPECT_EQ(u->port, std::optional<std::uint16_t>(8443));
  EXPECT_EQ(u->query, "q");
  EXPECT_EQ(u->fragment, "f");
  // join replaces the path and drops query and fragment, while userinfo, host and port stay.
  EXPECT_EQ(u->join("/v1/x").text(), "https://u:p@[::1]:8443/v1/x");
  // append extends the path and escapes each piece as one segment, so the slash in c/d becomes %2F
  // and can't open a new level; é is two UTF-8 bytes, hence %C3%A9.
  EXPECT_EQ(u->append({"a b", "c/d", "é"}).text(), "https://u:p@[::1]:8443/base/a%20b/c%2Fd/%C3%A9");

  struct Case {
    const char* text;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1", true},   {"http://127.255.0.9:1", true}, {"http://[::1]", true},
      {"http://localhost", false},  {"http://128.0.0.1", false},    {"http://[::2]", false},
      {"http://127.0.0.1.example", false},
  };
  for (const auto& c : cases) {
    const auto v = url::Url::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->loopback_ip(), c.loopback) << c.text;
  }
}

// The scheme must start with a letter and runs to the first colon, with plus, minus and dot
// allowed inside; it comes back in lower case, or empty when a character breaks the rule or no
// colon is found.
TEST(UrlReader, SchemeAsABrowserReadsIt) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"WSS://h", "wss"}, {"x-a.b+c:rest", "x-a.b+c"}, {"1http://h", std::nullopt},
      {"://h", std::nullopt}, {"no colon", std::nullopt}, {"ht tp://h", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url::scheme_of(c.text), c.want) << c.text;
}

}  // namespace
