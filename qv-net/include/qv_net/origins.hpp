// The hosted service's fixed addresses. Tests reach loopback stand-ins for them
// only through the C++ routing hook of test_routing.hpp.
#pragma once

#include <string_view>

namespace qv_net {

inline constexpr std::string_view kHostedWebOrigin = "https://quorvel.example";
inline constexpr std::string_view kHostedAccountOrigin = "https://account.quorvel.example";
inline constexpr std::string_view kHostedCompanyOrigin = "https://company.quorvel.example";
// The account dashboard, served from a sub-domain of the web origin's apex.
inline constexpr std::string_view kHostedDashboardHost = "app.quorvel.example";
// The hosted signalling directory; its web origin is the hosted web origin.
inline constexpr std::string_view kHostedDirectory = "wss://quorvel.example";

}  // namespace qv_net
