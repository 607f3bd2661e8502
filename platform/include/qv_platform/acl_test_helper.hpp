// Test-only: the descriptor walk of acl.hpp over an ACL given in its text form
// ("u::rwx,u:1000:---,m::r--,g::r--,o::r--"), so the entry limit can be tested
// without a file system that stores that many entries.
#pragma once

#include <string_view>

#include "qv_platform/acl.hpp"

namespace qv_platform::acl::testing {

qv::Result<bool> grants_of_text(std::string_view text);

}  // namespace qv_platform::acl::testing
