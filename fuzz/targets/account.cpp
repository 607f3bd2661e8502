// Replies of the account service (profile, device identity, device codes and issued
// credentials, Team sign-in, browser sign-in start): any body decodes or is refused,
// and an issued credential never shows in the refusal of its reply.
#include <cstdint>
#include <string>

#include "check.hpp"
#include "qv/json.hpp"
#include "qv_signal/login.hpp"
#include "qv_signal/login_account.hpp"
#include "qv_stream/account_browser.hpp"
#include "qv_stream/account_team_login.hpp"

namespace login = qv_signal::login;

namespace {

// Short texts turn up in any message by chance; a real credential is long.
constexpr std::size_t kMinTellingSecretBytes = 8;

void check_issued(std::string_view body) {
  const auto issued = login::IssuedDevice::from_json(body);
  if (issued) return;
  const auto parsed = qv::json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return;
  const auto token = qv::json::get_string(*parsed, "token");
  if (!token || token->size() < kMinTellingSecretBytes) return;
  QV_FUZZ_CHECK(issued.error().to_string().find(*token) == std::string::npos, "a credential shown in an error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [choice, body] = qv_fuzz::select(qv_fuzz::text_of(data, size), 7);
  switch (choice) {
    case 0: (void)login::AccountProfile::from_json(body); break;
    case 1: (void)login::DeviceIdentity::from_json(body); break;
    case 2: (void)login::DeviceCode::from_json(body); break;
    case 3: check_issued(body); break;
    case 4: (void)qv_stream::account_team_login::LoginResponse::decode(body); break;
    case 5: (void)qv_stream::account_team_login::NoTeamResponse::decode(body); break;
    default: (void)qv_stream::account_browser::StartResponse::from_json(body); break;
  }
  return 0;
}
