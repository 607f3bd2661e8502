// Whether a text is an https origin written exactly as the WHATWG URL serialiser
// writes it: "https://" host [":" port] "/", nothing else. Such a text parses as an
// absolute URL with scheme "https", a host, no credentials, the path "/", no query
// and no fragment, and serialises back to itself byte for byte.
// Hosts: lower-case ASCII domains (IDNA "xn--" labels are refused, since proving them
// canonical needs the full IDNA tables), dotted-decimal IPv4 and compressed lower-case
// IPv6 in brackets. Pure; thread-safe.
#pragma once

#include <string_view>

namespace qv_stream::mac_session_service {

bool canonical_https_origin(std::string_view text);

}  // namespace qv_stream::mac_session_service
