// The URL form of company directory authorities and the addresses built from them:
// parsed with libcurl's URL parser, kept in a normal form (scheme and host lower case, the
// scheme's default port dropped, path at least "/") so two spellings of one origin
// compare equal as text. Plain value; thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "qv/error.hpp"

namespace qv_stream::enrollment_url {

struct Url {
  std::string scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;  // an IPv6 literal keeps its brackets
  std::optional<std::uint16_t> port;
  std::string path = "/";
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // An absolute URL with a host; the error is the parser's.
  static qv::Result<Url> parse(std::string_view text);
  std::string text() const;
  // An IPv4 literal 127.x.x.x or the IPv6 literal ::1 (a name such as "localhost" is not).
  bool loopback_ip() const;
  // Reference resolution of an absolute path: path replaced, query and fragment dropped.
  Url join(std::string_view absolute_path) const;
  // The segments added after the path, each percent-escaped as one segment.
  Url append(std::initializer_list<std::string_view> segments) const;
};

}  // namespace qv_stream::enrollment_url
