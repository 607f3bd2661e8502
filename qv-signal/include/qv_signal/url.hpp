// The one reader of absolute URLs, for every address of the directory, the account
// service and the inventory stream: libcurl's URL parser (the one that also makes the
// requests, so what is checked is what gets connected to), given the whole text (a
// control character, NUL included, is refused), the host with its escapes decoded (so the
// host checked is the host returned) and path, query and fragment escaped as a browser
// escapes them. The parts are kept in a normal form (scheme and host lower case, an IPv4
// address in dotted form, the scheme's default port dropped, path at least "/") whose
// text reads back unchanged, so two spellings of one origin compare equal as text. Plain
// value and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"

namespace qv_signal::url {

// Tags a refused text with what was wrong; the error's text is the parser's own.
enum class Fault : std::uint8_t {
  Malformed,  // no absolute URL (libcurl's reason in the text)
  NoHost,
  BadPort,  // no number up to 65535, or 0
  BadHost,  // a host that is not UTF-8, or an international or escaped name with no ASCII form
};
struct Refused {
  Fault fault = Fault::Malformed;
};
// The tag of a refused text; Malformed when the error carries none.
Fault fault_of(const qv::Error& error);

struct Options {
  // For http, https, ws and wss: a host written with non-ASCII letters or percent escapes
  // is read as a browser reads it (escapes decoded, then UTS #46 nontransitional), so a
  // check of the host sees the name that will be looked up. Off: escapes decoded only.
  bool browser_host = false;
};

struct Url {
  std::string scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;  // an IPv6 literal keeps its brackets
  std::optional<std::uint16_t> port;
  std::string path = "/";
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // An absolute URL with a host, any scheme.
  static qv::Result<Url> parse(std::string_view text, const Options& options = {});
  std::string text() const;
  // The host without the brackets of an IPv6 literal.
  std::string host_name() const;
  // An IPv4 literal 127.x.x.x or the IPv6 literal ::1 (a name such as "localhost" is not).
  bool loopback_ip() const;
  // Reference resolution of an absolute path: path replaced, query and fragment dropped.
  Url join(std::string_view absolute_path) const;
  // The segments added after the path, each percent-escaped as one segment.
  Url append(std::initializer_list<std::string_view> segments) const;
};

// The scheme as a browser reads it: a letter, then letters, digits, "+", "-" or ".", up
// to the first ":"; lower-cased. None when the text does not start with one.
std::optional<std::string> scheme_of(std::string_view text);

}  // namespace qv_signal::url
