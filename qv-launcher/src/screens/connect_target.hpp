// The viewer target built from an address and a port as the user typed them, shared by
// the Remote tab's direct connect card and the Computers page's add-by-address form.
// The target is not checked here: the probe accepts only a numeric "ip:port" and says
// so for anything else. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv_launcher::connect_target {

// Both texts are trimmed of Unicode white space first. None when the address is empty.
// An address that contains ":" (its own port, an IPv6 literal, any prefixed form) is the
// target as it stands and the port is ignored; otherwise "address:port", or the address
// alone when the port is empty. No default port is supplied.
std::optional<std::string> build(std::string_view address, std::string_view port);

}  // namespace qv_launcher::connect_target
